/*
 * Forwards the print dialog's two picture requests to the video control wrapper and answers -1
 * without a player. GetSnapshot also refuses a null or undersized buffer before calling the
 * control.
 */
#include "PlayerPictureSource.h"

#include "KelVadPlayer.h"

int PlayerPictureSource::SetTimeFormat(int format) {
    return m_player != nullptr ? m_player->vms_settimeformat(format) : -1;
}

int PlayerPictureSource::GetSnapshot(uint8_t* buffer, int32_t* width, int32_t* height, int32_t* bitsPerPixel,
                                     int32_t capacity) {
    if (m_player == nullptr || buffer == nullptr || capacity < KelVadPlayer::kSnapshotCapacity) {
        return -1;
    }
    return m_player->vms_getsnapshot(buffer, width, height, bitsPerPixel);
}
