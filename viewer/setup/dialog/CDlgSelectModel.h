#pragma once

#include <QDialog>

class QComboBox;

// Asks for the recorder model of a card that has no settings file. OK stores the chosen item's index
// (0 to 4) in the caller's model index.
class CDlgSelectModel : public QDialog {
public:
    static constexpr const char* kModels[5] = {"DRUSK-S", "PELVARN-PX-5V", "PELVARN-PX-12V", "PELVARN-MX-5V",
                                               "PELVARN-MX-12V"};

    CDlgSelectModel(int& modelIndex, QWidget* parent);

    void OnBnClickedOk();

private:
    int& m_modelIndex;
    QComboBox* m_models = nullptr;
};
