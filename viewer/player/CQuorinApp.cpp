#include "CQuorinApp.h"

#include "CQuorinDlg.h"
#include "KelVadPlayer.h"
#include "ProgramFolderFiles.h"
#include "SingleInstance.h"
#include "StartupText.h"
#include "platform/com/HResult.h"
#include "platform/com/OleInitialize.h"
#include "platform/paths/PathParts.h"
#include "platform/qt/MessageBoxTypes.h"
#include "platform/qt/ViewerDialogs.h"
#include "viewer/recording/Captions.h"
#include "viewer/vms_library/module/kelvad_vorlanth_ids.h"

#include <QTimer>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>

namespace {

// The main window while it exists, for a library that ends the process with exit() (a web engine's
// fatal error at start-up does): the control's threads must not outlive Qt's own data, which exit()
// destroys, so the control is released first. Only on the UI thread, which owns the window.
std::atomic<CQuorinDlg*> g_mainWindow{nullptr};
pthread_t g_uiThread;

void ReleaseControlAtExit() {
    CQuorinDlg* dlg = g_mainWindow.exchange(nullptr);
    if (dlg != nullptr && ::pthread_equal(::pthread_self(), g_uiThread) && dlg->m_pPlayer) {
        dlg->m_pPlayer->Destroy();
    }
}

} // namespace

CQuorinApp::CQuorinApp() = default;

CQuorinApp::~CQuorinApp() = default; // the library stays loaded until the process ends

int CQuorinApp::InitInstance(const std::string& openPath) {
    // Message boxes caption their OK and Cancel buttons from the language table.
    SetButtonCaptions([](const std::string& key) { return LoadCaption(key); });

    // One viewer per user: a later start brings the first one forward and ends.
    m_instance = std::make_unique<SingleInstance>(kProgramCaption);
    switch (m_instance->Acquire()) {
    case SingleInstance::Outcome::First:
        break;
    case SingleInstance::Outcome::OtherRaised:
    case SingleInstance::Outcome::OtherUnreachable:
    case SingleInstance::Outcome::Failed:
        return 0;
    }

    // The locale of the user's environment, for every category.
    std::setlocale(LC_ALL, "");

    // The component layer the control is created through; without it no window can show video.
    if (FAILED(OleInitialize())) {
        ShowMessage(LoadStartupCaption("IDS_ERROR_FAILED_TO_OLEINIT"), MB_OK | MB_ICONERROR);
        return 1;
    }

    // The control library beside the program, by its full path, registered at every start so that the
    // control created next is always this copy's.
    std::string folder;
    GetModuleFolder(folder);
    m_library = ::dlopen((folder + kLibraryFileName).c_str(), RTLD_NOW | RTLD_LOCAL);
    using RegisterFn = HRESULT (*)();
    auto* registerServer =
        m_library != nullptr ? reinterpret_cast<RegisterFn>(::dlsym(m_library, "DllRegisterServer")) : nullptr;
    if (registerServer == nullptr) {
        ShowMessage(LoadStartupCaption("IDS_ERROR_FAILED_TO_LOADDLL"), MB_OK | MB_ICONERROR);
        return 1;
    }
    registerServer(); // a failed registration shows as a window without video

    // The files the window reads: map page, language table, configuration file and logo; said once
    // where they went when this user may not write them beside the program.
    const ViewerFolders folders = ViewerFolders::OfThisProcess();
    const std::string note =
        DescribeUserFiles(folders, PrepareProgramFolder(folders, BuiltInProgramFolderResources()));
    if (!note.empty()) {
        std::fprintf(stderr, "%s\n", note.c_str());
    }

    // The main window, run until it closes; the program then ends.
    CQuorinDlg dlg;
    g_uiThread = ::pthread_self();
    std::atexit(ReleaseControlAtExit); // once: InitInstance runs once per process
    g_mainWindow = &dlg;
    m_instance->SetRaiseHandler([&dlg] {
        if (dlg.isMinimized()) {
            dlg.showNormal();
        }
        dlg.raise();
        dlg.activateWindow();
    });
    dlg.OnInitDialog();
    if (!openPath.empty()) {
        QTimer::singleShot(0, &dlg, [&dlg, openPath] { dlg.OpenPath(openPath); });
    }
    dlg.exec();
    g_mainWindow = nullptr;
    m_instance->SetRaiseHandler({});
    return 0;
}
