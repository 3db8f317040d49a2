/*
 * Provides two allocators: one retries until it succeeds, the other returns a 16-byte aligned
 * block. The aligned block stores its raw pointer and requested size just in front of itself, and
 * freeing and size queries read them back from there.
 */
#include "MemoryHelpers.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// In front of each aligned block: the requested size, then the raw pointer (pointer-sized on every
// platform, so the block is found again on 64-bit systems too).
struct AlignedPrefix {
    size_t size;
    void* raw;
};
constexpr size_t kAlignment = 16;

AlignedPrefix* PrefixOf(const void* block) {
    return reinterpret_cast<AlignedPrefix*>(reinterpret_cast<uintptr_t>(block) - sizeof(AlignedPrefix));
}

} // namespace

void malloc_retry(void** out, size_t size) {
    for (;;) {
        // Zero is raised to one byte so that a null result always means failure and never an empty
        // request.
        void* p = std::malloc(size == 0 ? 1 : size);
        if (p != nullptr) {
            *out = p;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void* aligned_malloc16(size_t size) {
    // This is room for the prefix plus up to 15 bytes of padding. With a 16-byte prefix and raw at
    // 0x1008, first is 0x1018 and aligned rounds it up to 0x1020. The prefix then sits at 0x1010,
    // inside the raw block.
    const size_t overhead = sizeof(AlignedPrefix) + kAlignment - 1;
    if (size > SIZE_MAX - overhead) {
        return nullptr;
    }
    void* raw = std::malloc(size + overhead);
    if (raw == nullptr) {
        return nullptr;
    }
    const uintptr_t first = reinterpret_cast<uintptr_t>(raw) + sizeof(AlignedPrefix);
    const uintptr_t aligned = (first + kAlignment - 1) & ~static_cast<uintptr_t>(kAlignment - 1);
    void* block = reinterpret_cast<void*>(aligned);
    AlignedPrefix prefix{size, raw};
    std::memcpy(PrefixOf(block), &prefix, sizeof prefix);
    return block;
}

void aligned_free16(void* block) {
    if (block == nullptr) {
        return;
    }
    AlignedPrefix prefix;
    std::memcpy(&prefix, PrefixOf(block), sizeof prefix);
    std::free(prefix.raw);
}

size_t aligned_size16(const void* block) {
    if (block == nullptr) {
        return 0;
    }
    AlignedPrefix prefix;
    std::memcpy(&prefix, PrefixOf(block), sizeof prefix);
    return prefix.size;
}
