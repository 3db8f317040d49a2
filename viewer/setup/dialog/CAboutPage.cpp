/*
 * Fills the about page with three centred lines between two equal stretches: the caption with the
 * version, then two lines of notice.
 */
#include "CAboutPage.h"

#include "SetupText.h"
#include "platform/qt/ViewerDialogs.h"

#include <QLabel>
#include <QVBoxLayout>

#include <cstdio>

CAboutPage::CAboutPage(QWidget* parent) : SetupPageBase(std::string(), parent) {}

void CAboutPage::OnInitDialog() {
    // snprintf cuts a longer caption and version to 99 characters, still terminated.
    char title[100];
    std::snprintf(title, sizeof title, "%s v%s", kProgramCaption, kVersion);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    const struct {
        int id;
        QString text;
    } lines[] = {
        {1219, QString::fromUtf8(title)},
        {1261, QStringLiteral("Viewer for the recorder's memory card.")},
        {1262, QStringLiteral("Plays, checks and sets up the card on this PC.")},
    };
    // Each label goes to Named with its id before it is centred and added.
    for (const auto& line : lines) {
        auto* label = Named(new QLabel(line.text, this), line.id);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
    layout->addStretch(1);
}
