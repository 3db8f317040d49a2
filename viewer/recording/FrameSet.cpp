#include "FrameSet.h"

FrameSet g_frameSet{};
