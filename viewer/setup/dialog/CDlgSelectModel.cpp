/*
 * A small modal dialog lists the five models in a combo box. OK copies the chosen index into the
 * caller's int and accepts; Cancel rejects and leaves the caller's value as it was.
 */
#include "CDlgSelectModel.h"

#include "SetupText.h"
#include "platform/qt/ViewerDialogs.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// m_modelIndex is a reference, so the caller's int must outlive the dialog.
CDlgSelectModel::CDlgSelectModel(int& modelIndex, QWidget* parent) : QDialog(parent), m_modelIndex(modelIndex) {
    setWindowTitle(QString::fromLatin1(kProgramCaption));
    setObjectName(QStringLiteral("selectModel"));
    auto* layout = new QVBoxLayout(this);
    auto* question = Named(new QLabel(CaptionText("IDS_CAPTION_SELECT_MODEL_01") + QLatin1Char('\n') +
                                          CaptionText("IDS_CAPTION_SELECT_MODEL_02"),
                                      this),
                           1508);
    layout->addWidget(question);
    m_models = new QComboBox(this);
    m_models->setObjectName(ControlName(1106));
    for (const char* model : kModels)
        m_models->addItem(QString::fromLatin1(model));
    // The first model, index 0, is preselected, so OK without a choice stores 0.
    m_models->setCurrentIndex(0);
    layout->addWidget(m_models);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(ControlName(1));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("CANCEL"), this);
    cancel->setObjectName(ControlName(2));
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { OnBnClickedOk(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CDlgSelectModel::OnBnClickedOk() {
    // Five items are always added, so the index stored is 0 to 4, never the -1 of an empty combo
    // box.
    m_modelIndex = m_models->currentIndex();
    accept();
}
