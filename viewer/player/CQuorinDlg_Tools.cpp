// The tool commands of the main window: still image, printing, the setup dialog and the updater.
#include "CQuorinDlg.h"

void CQuorinDlg::OnBnClickedCapture() {}

bool CQuorinDlg::CaptureToFile() {
    return false;
}

void CQuorinDlg::OnBnClickedPrint() {}

void CQuorinDlg::OnBnClickedSetup() {
    ShowSetupDialog();
}

void CQuorinDlg::ShowSetupDialog() {}

void CQuorinDlg::OnBnClickedUpgrade() {}
