// What the player's tests share: the application, the test card, and the real control library,
// registered in a registry of the test's own and loaded once per test suite, with the sound going to
// SDL's dummy device.
#pragma once

#include "platform/com/HResult.h"
#include "platform/com/tests/TempRegistry.h"
#include "tools/testsupport/QtTestApp.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>

namespace playertest {

// One application for the whole test program; the main window's map page runs in the web engine,
// which wants OpenGL contexts shared, set before the application exists.
inline const bool kShareGlContexts = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return true;
}();
inline auto* const kQtApplication = ::testing::AddGlobalTestEnvironment(new testsupport::QtTestApp<QApplication>);

// The card the player's tests share: two recordings of four cameras, 12:00:00 and 12:01:00.
inline std::filesystem::path CardFolder() {
    return std::filesystem::path(OSTRAKEL_BINARY_DIR) / "testcards" / "player";
}

inline std::filesystem::path HourFolder() {
    return CardFolder() / "vorlanth" / "16" / "03" / "15" / "12";
}

class ControlLibraryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        s_registry = new TempRegistry;
        s_library = ::dlopen(KELVAD_VORLANTH_SO, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(s_library, nullptr) << ::dlerror();
        using ExportFn = HRESULT (*)();
        ASSERT_EQ(reinterpret_cast<ExportFn>(::dlsym(s_library, "DllRegisterServer"))(), S_OK);
    }
    static void TearDownTestSuite() {
        delete s_registry;
        s_registry = nullptr;
    }

    static inline TempRegistry* s_registry = nullptr;
    static inline void* s_library = nullptr;
};

} // namespace playertest
