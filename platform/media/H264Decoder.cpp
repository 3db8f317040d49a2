/*
 * Wraps libavcodec's H.264 decoder so that each call turns one access unit into at most one
 * picture. Create checks the macroblock size and runs Open, which sets up a single-threaded,
 * low-delay context that leaves cropping to this code. DecodeAu copies the unit into a zero-padded
 * buffer, sends it, receives into the one m_frame and describes that frame's planes without
 * copying them. HoldPicture references whatever m_frame holds, so it must follow the DecodeAu
 * whose picture it keeps.
 */
#include "H264Decoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

void H264Decoder::ContextDeleter::operator()(AVCodecContext* p) const {
    avcodec_free_context(&p);
}
void H264Decoder::FrameDeleter::operator()(AVFrame* p) const {
    av_frame_free(&p);
}
void H264Decoder::PacketDeleter::operator()(AVPacket* p) const {
    av_packet_free(&p);
}

H264Decoder::H264Decoder(int width, int height) : m_attrWidth(width), m_attrHeight(height) {}

H264Decoder::~H264Decoder() = default;

std::unique_ptr<H264Decoder> H264Decoder::Create(const h264dec_attr& attr) {
    // 256 macroblocks is 4096 pixels, and checking before the multiply keeps widthMbs * 16 within
    // int. Example: a width of 8192 gives 512 macroblocks and is refused.
    constexpr uint32_t kMaxMbs = 4096 / 16;
    if (attr.widthMbs == 0 || attr.heightMbs == 0 || attr.widthMbs > kMaxMbs || attr.heightMbs > kMaxMbs) {
        return nullptr;
    }
    std::unique_ptr<H264Decoder> decoder(
        new H264Decoder(static_cast<int>(attr.widthMbs * 16), static_cast<int>(attr.heightMbs * 16)));
    if (!decoder->Open()) {
        return nullptr;
    }
    return decoder;
}

bool H264Decoder::Open() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr) {
        return false;
    }
    m_context.reset(avcodec_alloc_context3(codec));
    m_frame.reset(av_frame_alloc());
    m_packet.reset(av_packet_alloc());
    if (!m_context || !m_frame || !m_packet) {
        return false;
    }
    // One unit in, its picture out in the same call: no frame threads, no reorder delay.
    m_context->thread_count = 1;
    m_context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Report the coded rows and the hidden bottom rows ourselves, as the engine expects.
    m_context->apply_cropping = 0;
    m_context->coded_width = m_attrWidth;
    m_context->coded_height = m_attrHeight;
    return avcodec_open2(m_context.get(), codec, nullptr) == 0;
}

int H264Decoder::DecodeAu(const uint8_t* data, size_t length, h264dec_picture* picture) {
    // The 64 MiB cap keeps length within the int of m_packet->size.
    if (picture == nullptr || (data == nullptr && length > 0) || length > (64u << 20)) {
        return HI_H264DEC_ERR_STREAM;
    }
    m_padded.resize(length + AV_INPUT_BUFFER_PADDING_SIZE);
    if (length > 0) {
        std::memcpy(m_padded.data(), data, length);
    }
    // resize does not clear bytes the vector already held, so the padding is zeroed on every call.
    std::memset(m_padded.data() + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    m_packet->data = m_padded.data();
    m_packet->size = static_cast<int>(length);

    // Once the last picture is released here, its planes outlive this call only through a
    // HoldPicture answer, and HoldPicture returns null when the receive below gives no frame.
    av_frame_unref(m_frame.get());
    const int sent = avcodec_send_packet(m_context.get(), m_packet.get());
    // The packet must not keep pointing into m_padded, which the next call may reallocate.
    m_packet->data = nullptr;
    m_packet->size = 0;
    // EAGAIN from sending means output is still waiting, and the receive below takes it.
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
        return HI_H264DEC_ERR_STREAM;
    }
    const int received = avcodec_receive_frame(m_context.get(), m_frame.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
        return HI_H264DEC_NO_PICTURE;
    }
    if (received < 0) {
        return HI_H264DEC_ERR_STREAM;
    }
    const AVFrame& f = *m_frame;
    if ((f.format != AV_PIX_FMT_YUV420P && f.format != AV_PIX_FMT_YUVJ420P) || f.width <= 0 ||
        f.height <= 0) {
        return HI_H264DEC_ERR_STREAM;
    }
    // Cropping from the left or top moves the plane starts; cropping right and bottom shrinks the
    // picture (the bottom as hidden rows, like the 8 rows of a 1080-line stream coded as 1088).
    const int left = static_cast<int>(f.crop_left) & ~1;
    const int top = static_cast<int>(f.crop_top) & ~1;
    const int shownWidth = f.width - static_cast<int>(f.crop_left + f.crop_right);
    // Example: a 1920 x 1088 frame with crop_bottom 8 gives width 1920, codedHeight 1088 and
    // hiddenRows 8, so 1080 rows are shown.
    const int hidden = static_cast<int>(f.crop_bottom);
    if (shownWidth <= 0 || f.height - top - hidden <= 0) {
        return HI_H264DEC_ERR_STREAM;
    }
    *picture = {};
    picture->y = f.data[0] + static_cast<ptrdiff_t>(top) * f.linesize[0] + left;
    picture->u = f.data[1] + static_cast<ptrdiff_t>(top / 2) * f.linesize[1] + left / 2;
    picture->v = f.data[2] + static_cast<ptrdiff_t>(top / 2) * f.linesize[2] + left / 2;
    picture->width = shownWidth;
    picture->codedHeight = f.height - top;
    picture->lumaStride = f.linesize[0];
    picture->chromaStride = f.linesize[1];
    picture->hiddenRows = hidden;
    return HI_H264DEC_OK;
}

namespace {
// A second reference on a decoded frame's buffers.
struct HeldFrame {
    AVFrame* frame = av_frame_alloc();
    HeldFrame() = default;
    HeldFrame(const HeldFrame&) = delete;
    HeldFrame& operator=(const HeldFrame&) = delete;
    ~HeldFrame() { av_frame_free(&frame); }
};
} // namespace

std::shared_ptr<const void> H264Decoder::HoldPicture() const {
    if (m_frame->buf[0] == nullptr) {
        return nullptr;
    }
    auto held = std::make_shared<HeldFrame>();
    // The new frame shares m_frame's buffers by reference, so later decodes and the decoder's end
    // leave them alive until the answer is dropped.
    if (held->frame == nullptr || av_frame_ref(held->frame, m_frame.get()) < 0) {
        return nullptr;
    }
    return held;
}

std::unique_ptr<H264Decoder> Hi264DecCreate(const h264dec_attr& attr) {
    return H264Decoder::Create(attr);
}

int h264dec_decode_au(H264Decoder* handle, const uint8_t* data, size_t length, uint32_t /*timeStampLow*/,
                      uint32_t /*timeStampHigh*/, h264dec_picture* picture, uint32_t /*flags*/) {
    if (handle == nullptr) {
        return HI_H264DEC_ERR_HANDLE;
    }
    return handle->DecodeAu(data, length, picture);
}

void h264dec_destroy(std::unique_ptr<H264Decoder>& handle) {
    handle.reset();
}
