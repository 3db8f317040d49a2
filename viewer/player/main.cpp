#include "CQuorinApp.h"

#include <QApplication>

// Ostrakel [card folder or recording file]: the viewer; a path given opens and plays at once.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    CQuorinApp theApp;
    return theApp.InitInstance(args.size() > 1 ? args.at(1).toStdString() : std::string());
}
