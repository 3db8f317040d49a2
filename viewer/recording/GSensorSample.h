#pragma once

// The G-sensor sample of one second, in milli-g, each axis less the floor of its running baseline.
struct GSensorSample {
    int x = 0;
    int y = 0;
    int z = 0;
};
