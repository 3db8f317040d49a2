/*
 * As root only, sets the environment variables that start the web engine without its sandbox.
 */
#include "WebEngineSandbox.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

void DisableWebEngineSandboxForRoot() {
    if (::geteuid() != 0) {
        return;
    }
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    const char* given = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    std::string flags = given != nullptr ? given : "";
    // Padding both sides with spaces makes only a whole "--no-sandbox" word count, so the flag is
    // never added twice.
    if ((" " + flags + " ").find(" --no-sandbox ") == std::string::npos) {
        flags += flags.empty() ? "--no-sandbox" : " --no-sandbox";
        ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
    }
    std::fputs("Ostrakel: running as root, so the map page's web engine runs without its sandbox\n", stderr);
}
