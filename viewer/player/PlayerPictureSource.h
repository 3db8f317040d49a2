// The print dialog's picture source over the video control: the control's time format and snapshot
// methods, called through the control wrapper. UI thread only.
#pragma once

#include "viewer/player/widgets/CDlgPrint.h"

class KelVadPlayer;

class PlayerPictureSource : public IPictureSource {
public:
    // player may be null or have no control: every call then answers -1.
    explicit PlayerPictureSource(KelVadPlayer* player) : m_player(player) {}

    int SetTimeFormat(int format) override;
    // The control fills KelVadPlayer::kSnapshotCapacity bytes at most; a smaller buffer is refused.
    int GetSnapshot(uint8_t* buffer, int32_t* width, int32_t* height, int32_t* bitsPerPixel,
                    int32_t capacity) override;

private:
    KelVadPlayer* m_player; // not owned
};
