// The modeless load progress dialog: a small popup ("File Loading" until its owner titles it) holding
// one progress bar with the range 0 to 100, which repaints at once when set, so it moves while the UI
// thread is busy loading.
#pragma once

#include <QDialog>

class QProgressBar;

class DlgProgress : public QDialog {
    Q_OBJECT
public:
    // 316 x 35 dialog units of the 8-point dialog font.
    static constexpr int kWidth = 474;
    static constexpr int kHeight = 57;
    // The title its owners give it at run time.
    static constexpr const char* kLoadingTitle = "Loading... Please wait...";

    explicit DlgProgress(QWidget* parent = nullptr);
    ~DlgProgress() override;

    QProgressBar& Progress() { return *m_progress; }
    // Sets the bar and paints it now.
    void SetPos(int percent);

private:
    QProgressBar* m_progress; // control 1434, owned by the dialog
};
