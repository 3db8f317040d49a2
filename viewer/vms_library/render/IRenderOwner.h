#pragma once

#include "viewer/vms_library/stream/StreamPacketHeader.h"

#include <cstddef>
#include <cstdint>
#include <string>

// What the render engine needs from the control that owns it. Called from the engine's render and
// decode threads: implementations answer without waiting for the control's (UI) thread.
class IRenderOwner {
public:
    virtual ~IRenderOwner() = default;
    // The logo choice (vms_setoemlogo): 2 the viewer's LOGO_1.bmp, 3 LOGO_2.bmp, 1 and others built in.
    virtual int LogoSelector() const = 0;
    // The folder (with its trailing separator) that logo files 2 and 3 are read from; empty: none.
    virtual std::string LogoFolder() const = 0;
    // The mosaic the host switched on (vms_setvideomosaic).
    virtual void GetMosaic(int* blockWidth, int* blockHeight, bool* on) const = 0;
    // The oldest packet of a site (0..3): 0 with header and payload copied out, negative without one.
    virtual int PopStreamPacket(int site, StreamPacketHeader* header, uint8_t* payload, size_t capacity) = 0;
    // A decode thread with nothing to pop waits for the next packet instead of polling for it:
    // WaitStreamPacket returns when the site holds a packet, when WakeStreamWaiters was called after
    // StreamWakes() answered `wakes`, or after timeoutMs.
    virtual uint64_t StreamWakes() const = 0;
    virtual void WaitStreamPacket(int site, uint64_t wakes, int timeoutMs) = 0;
    // The engine changed what its decode threads look at (a pane's source, the running flags).
    virtual void WakeStreamWaiters() = 0;
    // One more picture decoded (the once-a-second decode-rate report counts them).
    virtual void CountDecodedPicture() = 0;
};
