// Where the system tables that describe volumes are read from. Tests point these at fixture files.
#pragma once

#include <string>

struct SystemRoots {
    std::string mountInfo = "/proc/self/mountinfo"; // the mount table (mountinfo format)
    std::string sys = "/sys";                       // sysfs: block devices, their bus and flags
    std::string udevData = "/run/udev/data";        // udev's per-device properties (file-system version)
    std::string dev = "/dev";                       // the device nodes, named as sysfs names the devices
};
