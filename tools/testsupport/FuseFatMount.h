#pragma once
// Test support: a FAT image made by mkfs.fat and mounted read-write through FUSE by fusefat, as a
// card is when a user-space FAT driver serves it: a file system that keeps no owner or mode and
// answers every change of them with ENOSYS. The mount is taken down (fusermount -u) when the owner
// goes, so a failed assertion never leaves it behind.

#include "tools/testsupport/RunTool.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {

// Whether an executable of that name lies on PATH.
inline bool ToolOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty() && ::access((folder + "/" + name).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

class FuseFatMount {
public:
    // Makes folder/card.img (sizeKiB) and mounts it on folder/card. Root() is empty when that could
    // not be done: SkipReason() then says why when this machine cannot do it (no FUSE, no fusefat),
    // Error() when a step that should work failed.
    explicit FuseFatMount(const std::filesystem::path& folder, unsigned sizeKiB = 8192)
        : m_image(folder / "card.img"), m_mountPoint(folder / "card") {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            m_skipReason = "no usable /dev/fuse here: FUSE cannot mount";
            return;
        }
        for (const char* tool : {"fusefat", "fusermount", "mkfs.fat"}) {
            if (!ToolOnPath(tool)) {
                m_skipReason = std::string(tool) + " is not installed (scripts/packages.txt lists it)";
                return;
            }
        }
        const ToolResult made = RunTool({"mkfs.fat", "-C", m_image.string(), std::to_string(sizeKiB)});
        if (made.exitCode != 0) {
            m_error = "mkfs.fat failed: " + made.output;
            return;
        }
        std::filesystem::create_directories(m_mountPoint);
        // fusefat mounts before it leaves for the background, so the mount stands once it has exited.
        const ToolResult mounted = RunTool({"fusefat", "-o", "rw+", m_image.string(), m_mountPoint.string()});
        if (mounted.exitCode != 0) {
            m_skipReason = "fusefat cannot mount here: " + mounted.output;
            return;
        }
        m_mounted = true;
        if (!WaitForMount(true)) {
            m_error = "the FUSE mount on " + m_mountPoint.string() + " did not appear";
            return;
        }
        m_root = m_mountPoint;
    }
    ~FuseFatMount() {
        if (m_mounted && !TakeDown())
            RunTool({"fusermount", "-u", "-z", m_mountPoint.string()});
    }
    FuseFatMount(const FuseFatMount&) = delete;
    FuseFatMount& operator=(const FuseFatMount&) = delete;

    const std::filesystem::path& Root() const { return m_root; }
    const std::filesystem::path& Image() const { return m_image; }
    const std::string& SkipReason() const { return m_skipReason; }
    const std::string& Error() const { return m_error; }

    // The process of the fusefat server that serves this mount (it leaves for the background, so no
    // child of ours), known by the image and mount point it was started with; 0 when none is found.
    pid_t ServerPid() const {
        std::error_code ec;
        for (const auto& process : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = process.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream file(process.path() / "cmdline", std::ios::binary);
            std::vector<std::string> args;
            for (std::string arg; std::getline(file, arg, '\0');)
                args.push_back(arg);
            if (!args.empty() && std::filesystem::path(args[0]).filename() == "fusefat" &&
                std::find(args.begin(), args.end(), m_image.string()) != args.end() &&
                std::find(args.begin(), args.end(), m_mountPoint.string()) != args.end())
                return static_cast<pid_t>(std::stol(name));
        }
        return 0;
    }

    // Waits until the server has let go of every file that was removed or renamed over while it was
    // open. The server keeps such a file, with its clusters, under a hidden name (.fuse_hidden...)
    // until it hears that the last handle went, and the kernel tells it that in the background once
    // the process closed the file or died: a listing made before then still shows the file. True when
    // none is left under Root() by the deadline.
    bool WaitForReleases() const {
        return Within30s([this] {
            std::error_code ec;
            for (auto it = std::filesystem::recursive_directory_iterator(m_root, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
                if (it->path().filename().string().starts_with(".fuse_hidden"))
                    return false;
            return true;
        });
    }

    // Takes the mount down, so that the image can be read by another tool; true when it is gone. A
    // hidden file still waiting for its release is waited for first, so that the image is read as the
    // writes left it rather than with a file the server would have taken away.
    bool Unmount() {
        if (!m_mounted)
            return true;
        WaitForReleases();
        return TakeDown();
    }

private:
    // Takes the mount down without a look at its files (the server may be stopped); true when it is
    // gone.
    bool TakeDown() {
        if (RunTool({"fusermount", "-u", m_mountPoint.string()}).exitCode != 0 || !WaitForMount(false))
            return false;
        m_mounted = false;
        m_root.clear();
        return true;
    }

    // Waits for the mount point to lie on another device than its folder (mounted) or on the same.
    bool WaitForMount(bool mounted) const {
        return Within30s([this, mounted] {
            struct stat point {};
            struct stat parent {};
            return ::stat(m_mountPoint.c_str(), &point) == 0 &&
                   ::stat(m_mountPoint.parent_path().c_str(), &parent) == 0 &&
                   (point.st_dev != parent.st_dev) == mounted;
        });
    }

    // Asks check() again every 10 ms until it holds (true) or 30 s have gone by (false).
    template <class Check> static bool Within30s(Check check) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!check()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    std::filesystem::path m_image;
    std::filesystem::path m_mountPoint;
    std::filesystem::path m_root;
    std::string m_skipReason;
    std::string m_error;
    bool m_mounted = false;
};

} // namespace testsupport
