#pragma once

#include <memory>
#include <string>

class SingleInstance;
class CQuorinDlg;

// The viewer's start-up: one instance per user, the locale, the component layer, the video control
// library loaded and registered from the program folder, the program folder's files, then the main
// window until it closes.
class CQuorinApp {
public:
    CQuorinApp();
    ~CQuorinApp();
    CQuorinApp(const CQuorinApp&) = delete;
    CQuorinApp& operator=(const CQuorinApp&) = delete;

    // Runs start-up and the main window; answers the process's exit status (0 also when another
    // instance was brought forward instead).
    int InitInstance(const std::string& openPath);

private:
    std::unique_ptr<SingleInstance> m_instance; // held until the process ends
    void* m_library = nullptr; // the control library, loaded for the life of the process
};
