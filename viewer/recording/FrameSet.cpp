/*
 * Defines the player's frame set and checks whether any channel holds a frame.
 */
#include "FrameSet.h"

FrameSet g_frameSet{};

bool FrameSetHasPicture(const FrameSet& set) {
    for (const int size : set.size) {
        if (size != 0) {
            return true;
        }
    }
    return false;
}
