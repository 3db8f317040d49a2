#include "CQuorinApp.h"
#include "TerminationSignals.h"
#include "WebEngineSandbox.h"
#include "WebViewRenderer.h"

#include <QApplication>

#include <cstdlib>

// Ostrakel [card folder or recording file]: the viewer; a path given opens and plays at once.
int main(int argc, char* argv[]) {
    // Before anything else: a desktop that logs out while the viewer starts must find it listening.
    ListenForTerminationSignals();
    // The window owns the process: a terminate signal ends it rather than becoming an audio
    // library event nobody reads.
    ::setenv("SDL_NO_SIGNAL_HANDLERS", "1", 0);
    // The map page's web engine shares OpenGL contexts; set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    DisableWebEngineSandboxForRoot();
    ChooseWebViewRenderer();
    QApplication app(argc, argv);
    AnswerTerminationSignalsInEventLoop();
    if (AnswerTerminationRequestBeforeEventLoop()) {
        return 0; // asked to end before anything was opened
    }
    const QStringList args = QCoreApplication::arguments();
    CQuorinApp theApp;
    return theApp.InitInstance(args.size() > 1 ? args.at(1).toStdString() : std::string());
}
