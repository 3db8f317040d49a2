// The decode threads of CLibRender: one per pane, from the pane's site buffer to its PaneFrame.
#include "CLibRender.h"

#include "platform/media/H264Decoder.h"
#include "platform/media/YuvImage.h"
#include "platform/win32/TickCount.h"
#include "viewer/vms_library/decode/H264Sps.h"

#include <cstdio>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// Working state of one decode thread, made when it starts and released when it ends.
struct CLibRender::DecodeState {
    std::unique_ptr<uint8_t[]> packet; // kPacketBytes, from the first turn with a source
    StreamPacketHeader header;
    SpsWork sps;
    std::unique_ptr<H264Decoder> decoder;
    int decoderWidth = 0;
    int decoderHeight = 0;
    bool decodeEnabled = false;
    int count = 0; // packets since the last SPS packet
    int lastSite = -1;
    int lastChannel = -1;
    // Full pane size (PaneFrame::kPixelBytes), exchanged with the pane's buffer at every picture stored
    // converted (made when the first one is).
    std::unique_ptr<uint8_t[]> converted;
    int convertedWidth = 0;
    int convertedHeight = 0;
};

namespace {

// Rows a decoded height is cut to: the recorder's cameras code a few rows more than they film.
int ShownHeight(int height) {
    switch (height) {
    case 192:
        return 180;
    case 368:
        return 360;
    case 128:
        return 120;
    case 544:
        return 540;
    case 1088:
        return 1080;
    default:
        return height;
    }
}

bool MosaicOn(const IRenderOwner* owner) {
    int bw = 0;
    int bh = 0;
    bool on = false;
    owner->GetMosaic(&bw, &bh, &on);
    return on;
}

bool IsSpsPacket(const uint8_t* p, int size) {
    return size >= 5 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1 && (p[4] & 0x1F) == 7;
}

} // namespace

unsigned CLibRender::split_ch(int pane) {
    win32::Sleep(10);
    DecodeState state;
    const auto p = static_cast<size_t>(pane);
    while (m_decodeRunning[p]) {
        if (!DecodeTurn(pane, state)) {
            m_decodeRunning[p] = false;
        }
    }
    return 0;
}

// One turn of a decode thread; false when the thread is to end (the engine lost its owner).
bool CLibRender::DecodeTurn(int pane, DecodeState& s) {
    const auto p = static_cast<size_t>(pane);
    // Read before the source: a change made after this wakes the wait for a packet below.
    IRenderOwner* owner = m_owner.load();
    const uint64_t wakes = owner != nullptr ? owner->StreamWakes() : 0;
    const PaneSource source = InView([&](RenderView& v) { return v.paneSource[p]; });
    if (source.site != s.lastSite || source.channel != s.lastChannel) {
        s.decodeEnabled = false; // a new source starts at its next SPS packet
        s.lastSite = source.site;
        s.lastChannel = source.channel;
    }
    // Only sites 0..3 have buffers; a pane set to another site shows nothing.
    if (source.site < 0 || source.channel < 0 || source.site > 3) {
        win32::Sleep(10);
        return true;
    }
    if (source.owner == 0) {
        win32::Sleep(1);
        return true;
    }
    const int maxSplit = InView([](RenderView& v) { return v.split.maxSplitCount; });
    if (source.site >= maxSplit) {
        win32::Sleep(1);
        return true;
    }
    if (!s.packet) {
        s.packet.reset(new (std::nothrow) uint8_t[kPacketBytes]);
        if (!s.packet) {
            win32::Sleep(10);
            return true;
        }
    }
    if (owner == nullptr) {
        return false;
    }
    if (owner->PopStreamPacket(source.site, &s.header, s.packet.get(), kPacketBytes) != 0) {
        // Nothing to decode: wait until a packet arrives or the pane's source or running flag
        // changes, then take the next turn (as polling every millisecond would, without the polls).
        owner->WaitStreamPacket(source.site, wakes, kIdleWaitMs);
        return true;
    }
    const uint8_t* data = s.packet.get();
    const int size = std::min(std::max(s.header.payloadSize, 0), kPacketBytes);
    const int bytesPerPixelEngine = m_bitsPerPixel.load() / 8;
    const int limit = InView([&](RenderView& v) { return v.channelInfo[p].frameLimit; });

    if (IsSpsPacket(data, size)) {
        const int pps = FindStartCode(data, static_cast<size_t>(size), 8, 32);
        if (pps < 0) {
            return true; // dropped; nothing else changes
        }
        h264_nal_unescape(s.sps, data + 4, static_cast<size_t>(std::max(pps - 4, 0)));
        int width = 0;
        int height = 0;
        if (h264_parse_sps(s.sps, &width, &height) == 0 && width > 0 && height > 0) {
            if (!s.decoder || s.decoderWidth != width || s.decoderHeight != height) {
                h264dec_attr attr;
                attr.widthMbs = static_cast<uint32_t>(width / 16);
                attr.heightMbs = static_cast<uint32_t>(height / 16);
                attr.mode = 2;
                h264dec_destroy(s.decoder);
                s.decoder = Hi264DecCreate(attr);
            }
            s.decoderWidth = width;
            s.decoderHeight = height;
        }
        s.decodeEnabled = true;
        s.count = 1;
    } else if (s.count < limit) {
        ++s.count;
    } else {
        s.decodeEnabled = false;
        return true;
    }
    if (!s.decoder || !s.decodeEnabled) {
        std::fprintf(stderr, "%s:%d: pane %d: no decoder yet, packet dropped\n", __FILE__, __LINE__, pane);
        return true;
    }

    // Back-pressure: while the render thread has not taken the pane's last picture, non-reference
    // slices are dropped and others wait. A thread told to stop, or whose source changed, gives up
    // the packet, so closing the control never waits on a picture nobody will take.
    win32::Sleep(3);
    while (m_paneFrames[p].newFrame.load()) {
        if (size >= 5 && data[4] == 0x01) {
            return true;
        }
        if (!m_decodeRunning[p]) {
            return true;
        }
        const PaneSource now = InView([&](RenderView& v) { return v.paneSource[p]; });
        if (now.site != source.site || now.channel != source.channel) {
            return true;
        }
        win32::Sleep(1);
    }
    win32::Sleep(3);

    h264dec_picture pic;
    const int result = h264dec_decode_au(s.decoder.get(), data, static_cast<size_t>(size), 0, 0, &pic, 1);
    if (result == HI_H264DEC_ERR_HANDLE) {
        h264dec_destroy(s.decoder);
        s.decoderWidth = 0;
        s.decoderHeight = 0;
        return true;
    }
    if (result != HI_H264DEC_OK) {
        return true;
    }
    const int width = pic.width;
    const int height = ShownHeight(pic.codedHeight - pic.hiddenRows);
    // Pictures larger than the pane buffers hold are not shown.
    if (width <= 0 || height <= 0 || width > PaneFrame::kMaxWidth || height > PaneFrame::kMaxHeight) {
        return true;
    }
    owner->CountDecodedPicture();

    if (width != s.convertedWidth || height != s.convertedHeight) {
        s.convertedWidth = width;
        s.convertedHeight = height;
        InView([&](RenderView& v) {
            v.zoomRect[p] = win32::RECT{0, 0, width, height};
            v.zoomLevel = 0;
        });
    }
    const int colorSpace = m_colorSpace.load();
    if (colorSpace == kCspBgra && width % 2 == 0 && height % 4 == 0 && !MosaicOn(owner)) {
        // Kept as decoded (the decoder's buffer is shared, not copied): drawing converts only the
        // pixels it shows, and a snapshot, capture or single pane converts the whole picture.
        PlanarPicture picture;
        picture.planes[0] = pic.y;
        picture.planes[1] = pic.u;
        picture.planes[2] = pic.v;
        picture.strides[0] = pic.lumaStride;
        picture.strides[1] = pic.chromaStride;
        picture.strides[2] = pic.chromaStride;
        picture.hold = s.decoder->HoldPicture();
        if (picture.hold) {
            win32::Sleep(1);
            StoreDecodedFrame(pane, source.channel, width, height, std::move(picture));
            SignalNewFrame();
            return true;
        }
    }
    if (!s.converted) {
        s.converted.reset(new (std::nothrow) uint8_t[PaneFrame::kPixelBytes]);
        if (!s.converted) {
            s.decodeEnabled = false;
            s.convertedWidth = 0;
            s.convertedHeight = 0;
            win32::Sleep(10);
            return true;
        }
    }
    const int cspBytes = BytesPerPixelOfCsp(colorSpace);
    const int bytesPerPixel = cspBytes != 0 ? cspBytes : bytesPerPixelEngine;
    const uint8_t* planes[3] = {pic.y, pic.u, pic.v};
    const int strides[3] = {pic.lumaStride, pic.chromaStride, pic.chromaStride};
    if (!ConvertPicture(pane, width, height, planes, strides, s.converted.get(), width * bytesPerPixel,
                        colorSpace)) {
        return true;
    }
    win32::Sleep(1);
    // The picture's buffer becomes the pane's; the pane's last one comes back for the next picture.
    StoreFrame(pane, source.channel, width, height, bytesPerPixel, s.converted);
    SignalNewFrame();
    return true;
}
