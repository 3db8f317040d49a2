#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// The H.264 decoder the decode threads use: one access unit in, at most one planar 4:2:0 picture out,
// with no reordering delay. Built on libavcodec, single-threaded per decoder (each pane has its own
// decode thread already).

// Creation record: the picture size in macroblocks (from the stream's SPS).
struct h264dec_attr {
    uint32_t reserved0 = 0;
    uint32_t reserved1 = 0;
    uint32_t widthMbs = 0;  // width / 16
    uint32_t heightMbs = 0; // height / 16
    uint32_t mode = 2;      // kept for callers; the decoder has no use for it
    uint32_t reserved5 = 0;
    uint32_t reserved6 = 0;
    uint32_t reserved7 = 0;
};

// One decoded picture; the planes stay valid until the next decode call on the same decoder.
struct h264dec_picture {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int width = 0;        // shown width in pixels
    int codedHeight = 0;  // rows decoded (a multiple of 16 for frame pictures)
    int lumaStride = 0;   // bytes per luma row
    int chromaStride = 0; // bytes per chroma row (U and V)
    int hiddenRows = 0;   // bottom rows of the coded picture that are not shown
};

inline constexpr int HI_H264DEC_OK = 0;
inline constexpr int HI_H264DEC_ERR_STREAM = -1; // the access unit could not be decoded
inline constexpr int HI_H264DEC_NO_PICTURE = -2;
inline constexpr int HI_H264DEC_ERR_HANDLE = -3;

class H264Decoder {
public:
    // Null when the size is empty or beyond 4096 x 4096, or libavcodec has no H.264 decoder.
    static std::unique_ptr<H264Decoder> Create(const h264dec_attr& attr);
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    int AttrWidth() const { return m_attrWidth; }
    int AttrHeight() const { return m_attrHeight; }

    // Decodes one access unit (Annex B, start codes included). HI_H264DEC_OK with *picture filled,
    // HI_H264DEC_NO_PICTURE when the unit completed no picture, HI_H264DEC_ERR_STREAM for a unit the
    // decoder refused or a picture that is not 8-bit 4:2:0.
    int DecodeAu(const uint8_t* data, size_t length, h264dec_picture* picture);
    // Keeps the planes of the last picture DecodeAu gave valid, unchanged, for as long as the answer
    // lives, also past later decodes and the decoder itself: the decoder's buffer is shared, not copied
    // (the decoder takes other buffers meanwhile). Null when there is no picture.
    std::shared_ptr<const void> HoldPicture() const;

private:
    H264Decoder(int width, int height);
    bool Open();

    struct ContextDeleter {
        void operator()(AVCodecContext* p) const;
    };
    struct FrameDeleter {
        void operator()(AVFrame* p) const;
    };
    struct PacketDeleter {
        void operator()(AVPacket* p) const;
    };

    int m_attrWidth;
    int m_attrHeight;
    std::unique_ptr<AVCodecContext, ContextDeleter> m_context;
    std::unique_ptr<AVFrame, FrameDeleter> m_frame;
    std::unique_ptr<AVPacket, PacketDeleter> m_packet;
    std::vector<uint8_t> m_padded; // the unit with the zero padding libavcodec reads ahead into
};

// The decoder kit's three operations, as the decode threads call them.
std::unique_ptr<H264Decoder> Hi264DecCreate(const h264dec_attr& attr);
int h264dec_decode_au(H264Decoder* handle, const uint8_t* data, size_t length, uint32_t timeStampLow,
                      uint32_t timeStampHigh, h264dec_picture* picture, uint32_t flags);
void h264dec_destroy(std::unique_ptr<H264Decoder>& handle);
