#pragma once

#include <cstddef>

// Allocates size bytes into *out, sleeping 1 ms between attempts until the allocation succeeds.
// Release with std::free.
void malloc_retry(void** out, size_t size);

// A block aligned to 16 bytes; the raw allocation and the requested size sit in front of it.
// Answers null when the allocation fails. aligned_free16 ignores null.
void* aligned_malloc16(size_t size);
void aligned_free16(void* block);
// The size given to aligned_malloc16 for this block.
size_t aligned_size16(const void* block);
