// Writes a picture of every skin bitmap with its number and size (docs/skin-contact-sheet.png).
#include "SkinBitmaps.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: skin_contact_sheet <file.png>\n");
        return 2;
    }
    if (!SkinContactSheet().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
