#include "FieldChromaBgra.h"

#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OSTRAKEL_HAVE_AVX2_PATH 1
#endif

namespace {

// Fixed-point coefficients (value * 8192 rounded): luma 1.164, blue from U 2.018, green from U 0.391
// and from V 0.813, red from V 1.596.
constexpr int32_t kY = 9535;
constexpr int32_t kBu = 16531;
constexpr int32_t kGu = 3203;
constexpr int32_t kGv = 6660;
constexpr int32_t kRv = 13074;

inline uint8_t Clamp255(int32_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline void PixelScalar(uint8_t* out, uint8_t y, uint8_t u, uint8_t v) {
    const int32_t cu = static_cast<int32_t>(u) - 128;
    const int32_t cv = static_cast<int32_t>(v) - 128;
    const int32_t l = kY * (static_cast<int32_t>(y) - 16);
    out[0] = Clamp255((l + kBu * cu) >> 13);
    out[1] = Clamp255((l - (kGu * cu + kGv * cv)) >> 13);
    out[2] = Clamp255((l + kRv * cv) >> 13);
    out[3] = 0;
}

// Columns [from, width) of two luma rows that share one chroma row.
void TwoRowsScalar(uint8_t* out0, uint8_t* out1, const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                   const uint8_t* v, int from, int width) {
    for (int x = from; x < width; ++x) {
        const int32_t cu = static_cast<int32_t>(u[x >> 1]) - 128;
        const int32_t cv = static_cast<int32_t>(v[x >> 1]) - 128;
        const int32_t bu = kBu * cu;
        const int32_t guv = kGu * cu + kGv * cv;
        const int32_t rv = kRv * cv;
        uint8_t* outs[2] = {out0 + static_cast<ptrdiff_t>(x) * 4, out1 + static_cast<ptrdiff_t>(x) * 4};
        const uint8_t* ys[2] = {y0, y1};
        for (int r = 0; r < 2; ++r) {
            const int32_t l = kY * (static_cast<int32_t>(ys[r][x]) - 16);
            outs[r][0] = Clamp255((l + bu) >> 13);
            outs[r][1] = Clamp255((l - guv) >> 13);
            outs[r][2] = Clamp255((l + rv) >> 13);
            outs[r][3] = 0;
        }
    }
}

#ifdef OSTRAKEL_HAVE_AVX2_PATH
// 16 pixels of one row. yu/yv: (luma - 16, chroma - 128) pairs; gv: -kGv * (V - 128) per pixel, in the
// lane order of _mm256_unpack{lo,hi}_epi16 (pixels 0-3 and 8-11, then 4-7 and 12-15).
__attribute__((target("avx2"))) inline void Row16(uint8_t* out, __m256i y16, __m256i cu16, __m256i cv16,
                                                  __m256i gvLo, __m256i gvHi, bool stream = true) {
    const __m256i cB = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(kBu) << 16) | kY));
    const __m256i cG =
        _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(-kGu) << 16) | static_cast<uint32_t>(kY)));
    const __m256i cR = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(kRv) << 16) | kY));
    const __m256i yuLo = _mm256_unpacklo_epi16(y16, cu16);
    const __m256i yuHi = _mm256_unpackhi_epi16(y16, cu16);
    const __m256i yvLo = _mm256_unpacklo_epi16(y16, cv16);
    const __m256i yvHi = _mm256_unpackhi_epi16(y16, cv16);
    const __m256i bLo = _mm256_srai_epi32(_mm256_madd_epi16(yuLo, cB), 13);
    const __m256i bHi = _mm256_srai_epi32(_mm256_madd_epi16(yuHi, cB), 13);
    const __m256i gLo = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(yuLo, cG), gvLo), 13);
    const __m256i gHi = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(yuHi, cG), gvHi), 13);
    const __m256i rLo = _mm256_srai_epi32(_mm256_madd_epi16(yvLo, cR), 13);
    const __m256i rHi = _mm256_srai_epi32(_mm256_madd_epi16(yvHi, cR), 13);
    // Back to pixel order per 128-bit lane (pack undoes unpack), then saturate to 0..255.
    const __m256i b = _mm256_packs_epi32(bLo, bHi);
    const __m256i g = _mm256_packs_epi32(gLo, gHi);
    const __m256i r = _mm256_packs_epi32(rLo, rHi);
    const __m256i br = _mm256_packus_epi16(b, r);                         // B0-7 R0-7 | B8-15 R8-15
    const __m256i g0 = _mm256_packus_epi16(g, _mm256_setzero_si256());    // G0-7 0    | G8-15 0
    const __m256i bg = _mm256_unpacklo_epi8(br, g0);                      // B G pairs
    const __m256i r0 = _mm256_unpackhi_epi8(br, g0);                      // R 0 pairs
    const __m256i p03 = _mm256_unpacklo_epi16(bg, r0);                    // pixels 0-3 | 8-11
    const __m256i p47 = _mm256_unpackhi_epi16(bg, r0);                    // pixels 4-7 | 12-15
    const __m256i first = _mm256_permute2x128_si256(p03, p47, 0x20);
    const __m256i second = _mm256_permute2x128_si256(p03, p47, 0x31);
    if (stream && (reinterpret_cast<uintptr_t>(out) & 15) == 0) {
        // Streamed past the caches: the picture is far larger than they are and is read by another
        // thread later, so reading each line in before writing it would only double the traffic.
        auto* o = reinterpret_cast<__m128i*>(out);
        _mm_stream_si128(o, _mm256_castsi256_si128(first));
        _mm_stream_si128(o + 1, _mm256_extracti128_si256(first, 1));
        _mm_stream_si128(o + 2, _mm256_castsi256_si128(second));
        _mm_stream_si128(o + 3, _mm256_extracti128_si256(second, 1));
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), first);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), second);
    }
}

__attribute__((target("avx2"))) void TwoRowsAvx2(uint8_t* out0, uint8_t* out1, const uint8_t* y0,
                                                 const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                                                 int width) {
    const __m256i k16 = _mm256_set1_epi16(16);
    const __m256i k128 = _mm256_set1_epi16(128);
    const __m256i cGv = _mm256_set1_epi32(-kGv & 0xFFFF);
    const int whole = width & ~15;
    for (int x = 0; x < whole; x += 16) {
        const __m128i u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2));
        const __m128i v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2));
        const __m256i cu16 = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(u8, u8)), k128);
        const __m256i cv16 = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(v8, v8)), k128);
        // (cv, 0) pairs times (-kGv, 0): the green term of V, shared by both rows.
        const __m256i gvLo = _mm256_madd_epi16(_mm256_unpacklo_epi16(cv16, _mm256_setzero_si256()), cGv);
        const __m256i gvHi = _mm256_madd_epi16(_mm256_unpackhi_epi16(cv16, _mm256_setzero_si256()), cGv);
        const __m256i ya = _mm256_sub_epi16(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y0 + x))), k16);
        const __m256i yb = _mm256_sub_epi16(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y1 + x))), k16);
        Row16(out0 + static_cast<ptrdiff_t>(x) * 4, ya, cu16, cv16, gvLo, gvHi);
        Row16(out1 + static_cast<ptrdiff_t>(x) * 4, yb, cu16, cv16, gvLo, gvHi);
    }
    TwoRowsScalar(out0, out1, y0, y1, u, v, whole, width);
}

// 16 pixels from their luma and chroma bytes, stored without streaming: the composition they go into
// is read again soon (copied into the back buffer).
__attribute__((target("avx2"))) inline void Pixels16Avx2(uint8_t* out, __m128i y8, __m128i u8, __m128i v8) {
    const __m256i cu16 = _mm256_sub_epi16(_mm256_cvtepu8_epi16(u8), _mm256_set1_epi16(128));
    const __m256i cv16 = _mm256_sub_epi16(_mm256_cvtepu8_epi16(v8), _mm256_set1_epi16(128));
    const __m256i cGv = _mm256_set1_epi32(-kGv & 0xFFFF);
    const __m256i gvLo = _mm256_madd_epi16(_mm256_unpacklo_epi16(cv16, _mm256_setzero_si256()), cGv);
    const __m256i gvHi = _mm256_madd_epi16(_mm256_unpackhi_epi16(cv16, _mm256_setzero_si256()), cGv);
    const __m256i y16 = _mm256_sub_epi16(_mm256_cvtepu8_epi16(y8), _mm256_set1_epi16(16));
    Row16(out, y16, cu16, cv16, gvLo, gvHi, false);
}

// Where the 16 destination pixels of one block take their samples from within a source row. When the
// block's luma lies in 32 bytes and its chroma in 16 (a shrink to half or less, or any enlargement),
// byte shuffles gather them; other blocks gather byte by byte.
struct SampleBlock {
    int lumaBase = 0;
    int chromaBase = 0;
    bool shuffled = false;
    alignas(16) uint8_t lumaLow[16];  // shuffle of bytes [base, base + 16); 0x80: not from there
    alignas(16) uint8_t lumaHigh[16]; // shuffle of bytes [base + 16, base + 32)
    alignas(16) uint8_t chroma[16];
};

std::vector<SampleBlock> PlanBlocks(const std::vector<int>& lumaColumn, int width) {
    std::vector<SampleBlock> blocks(lumaColumn.size() / 16);
    for (size_t b = 0; b < blocks.size(); ++b) {
        SampleBlock& k = blocks[b];
        const int* columns = lumaColumn.data() + b * 16;
        k.lumaBase = columns[0];
        k.chromaBase = columns[0] >> 1;
        // Whole 32 and 16 byte loads must stay inside the shown row.
        k.shuffled = columns[15] - k.lumaBase < 32 && (columns[15] >> 1) - k.chromaBase < 16 &&
                     k.lumaBase + 32 <= width && k.chromaBase + 16 <= width / 2;
        for (int i = 0; i < 16; ++i) {
            const int luma = columns[i] - k.lumaBase;
            k.lumaLow[i] = static_cast<uint8_t>(luma < 16 ? luma : 0x80);
            k.lumaHigh[i] = static_cast<uint8_t>(luma >= 16 && luma < 32 ? luma - 16 : 0x80);
            k.chroma[i] = static_cast<uint8_t>(((columns[i] >> 1) - k.chromaBase) & 0x0F);
        }
    }
    return blocks;
}

__attribute__((target("avx2"))) void SampledRowAvx2(uint8_t* out, const uint8_t* yRow, const uint8_t* uRow,
                                                    const uint8_t* vRow,
                                                    const std::vector<SampleBlock>& blocks,
                                                    const int* lumaColumn) {
    alignas(16) uint8_t ys[16];
    alignas(16) uint8_t us[16];
    alignas(16) uint8_t vs[16];
    for (size_t b = 0; b < blocks.size(); ++b) {
        const SampleBlock& k = blocks[b];
        uint8_t* o = out + b * 64;
        if (k.shuffled) {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yRow + k.lumaBase));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yRow + k.lumaBase + 16));
            const __m128i y8 = _mm_or_si128(
                _mm_shuffle_epi8(low, _mm_load_si128(reinterpret_cast<const __m128i*>(k.lumaLow))),
                _mm_shuffle_epi8(high, _mm_load_si128(reinterpret_cast<const __m128i*>(k.lumaHigh))));
            const __m128i chroma = _mm_load_si128(reinterpret_cast<const __m128i*>(k.chroma));
            const __m128i u8 = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(uRow + k.chromaBase)), chroma);
            const __m128i v8 = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(vRow + k.chromaBase)), chroma);
            Pixels16Avx2(o, y8, u8, v8);
            continue;
        }
        const int* columns = lumaColumn + b * 16;
        for (int i = 0; i < 16; ++i) {
            ys[i] = yRow[columns[i]];
            us[i] = uRow[columns[i] >> 1];
            vs[i] = vRow[columns[i] >> 1];
        }
        Pixels16Avx2(o, _mm_load_si128(reinterpret_cast<const __m128i*>(ys)),
                     _mm_load_si128(reinterpret_cast<const __m128i*>(us)),
                     _mm_load_si128(reinterpret_cast<const __m128i*>(vs)));
    }
}

bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2") != 0;
    return have;
}
#endif

} // namespace

void ConvertFieldChromaToBgra(const uint8_t* const planes[3], const int strides[3], int width, int height,
                              uint8_t* dst, int dstStride) {
#ifdef OSTRAKEL_HAVE_AVX2_PATH
    const bool avx2 = HaveAvx2();
#else
    const bool avx2 = false;
#endif
    for (int top = 0; top + 4 <= height; top += 4) {
        for (int field = 0; field < 2; ++field) {
            const int row0 = top + field;
            const int row1 = top + field + 2;
            const uint8_t* y0 = planes[0] + static_cast<ptrdiff_t>(row0) * strides[0];
            const uint8_t* y1 = planes[0] + static_cast<ptrdiff_t>(row1) * strides[0];
            const uint8_t* u = planes[1] + static_cast<ptrdiff_t>(top / 2 + field) * strides[1];
            const uint8_t* v = planes[2] + static_cast<ptrdiff_t>(top / 2 + field) * strides[2];
            uint8_t* out0 = dst + static_cast<ptrdiff_t>(row0) * dstStride;
            uint8_t* out1 = dst + static_cast<ptrdiff_t>(row1) * dstStride;
#ifdef OSTRAKEL_HAVE_AVX2_PATH
            if (avx2) {
                TwoRowsAvx2(out0, out1, y0, y1, u, v, width);
                continue;
            }
#endif
            (void)avx2;
            TwoRowsScalar(out0, out1, y0, y1, u, v, 0, width);
        }
    }
#ifdef OSTRAKEL_HAVE_AVX2_PATH
    if (avx2) {
        _mm_sfence(); // the streamed stores are seen before whatever hands the picture on
    }
#endif
}

void StretchFieldChromaToBgra(const uint8_t* const planes[3], const int strides[3], int width, int height,
                              uint8_t* dst, int dstStride, int dstWidth, int dstHeight) {
    if (width <= 0 || height <= 0 || dstWidth <= 0 || dstHeight <= 0) {
        return;
    }
#ifdef OSTRAKEL_HAVE_AVX2_PATH
    const bool avx2 = HaveAvx2();
#endif
    const auto dw = static_cast<size_t>(dstWidth);
    // Source column of every destination column, sampled at pixel centres as a stretch of the
    // converted picture samples it.
    std::vector<int> lumaColumn(dw);
    for (size_t x = 0; x < dw; ++x) {
        lumaColumn[x] =
            static_cast<int>((static_cast<int64_t>(2 * x + 1) * width) / (2 * static_cast<int64_t>(dw)));
    }
#ifdef OSTRAKEL_HAVE_AVX2_PATH
    const std::vector<SampleBlock> blocks = avx2 ? PlanBlocks(lumaColumn, width) : std::vector<SampleBlock>{};
    const size_t vectorColumns = blocks.size() * 16;
#else
    const size_t vectorColumns = 0;
#endif
    int previousSourceRow = -1;
    const uint8_t* previousRow = nullptr;
    auto sourceRowOf = [&](int y) {
        return static_cast<int>((static_cast<int64_t>(2 * y + 1) * height) /
                                (2 * static_cast<int64_t>(dstHeight)));
    };
    for (int y = 0; y < dstHeight; ++y) {
        const int sy = sourceRowOf(y);
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
        if (sy == previousSourceRow) {
            std::memcpy(out, previousRow, dw * 4);
            continue;
        }
        // Field-wise chroma: rows 4k and 4k + 2 take chroma row 2k, rows 4k + 1 and 4k + 3 row 2k + 1.
        const int chromaRow = (sy >> 2) * 2 + (sy & 1);
        const uint8_t* yRow = planes[0] + static_cast<ptrdiff_t>(sy) * strides[0];
        const uint8_t* uRow = planes[1] + static_cast<ptrdiff_t>(chromaRow) * strides[1];
        const uint8_t* vRow = planes[2] + static_cast<ptrdiff_t>(chromaRow) * strides[2];
        const int nextSourceRow = sourceRowOf(y + 1);
        if (y + 1 < dstHeight && nextSourceRow != sy) {
            // Rows are skipped, which the processor's own prefetching does not foresee: ask for the next
            // sampled rows while this one is converted (pictures come cold from the decode threads).
            const int nextChromaRow = (nextSourceRow >> 2) * 2 + (nextSourceRow & 1);
            const uint8_t* nextY = planes[0] + static_cast<ptrdiff_t>(nextSourceRow) * strides[0];
            const uint8_t* nextU = planes[1] + static_cast<ptrdiff_t>(nextChromaRow) * strides[1];
            const uint8_t* nextV = planes[2] + static_cast<ptrdiff_t>(nextChromaRow) * strides[2];
            for (int offset = 0; offset < width; offset += 64) {
                __builtin_prefetch(nextY + offset);
            }
            for (int offset = 0; offset < width / 2; offset += 64) {
                __builtin_prefetch(nextU + offset);
                __builtin_prefetch(nextV + offset);
            }
        }
#ifdef OSTRAKEL_HAVE_AVX2_PATH
        if (avx2) {
            SampledRowAvx2(out, yRow, uRow, vRow, blocks, lumaColumn.data());
        }
#endif
        for (size_t x = vectorColumns; x < dw; ++x) {
            const int column = lumaColumn[x];
            PixelScalar(out + x * 4, yRow[column], uRow[column >> 1], vRow[column >> 1]);
        }
        previousSourceRow = sy;
        previousRow = out;
    }
}
