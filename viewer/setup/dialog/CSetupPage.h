#pragma once

#include "SetupPageBase.h"

#include <QString>

#include <string>

class QComboBox;
class QKeyEvent;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The viewer and user page (tab 0): the viewer's capture folder, the driver's name and the car's
// registration number, the Wi-Fi time-out and passphrase, and the recorder's speed unit. The settings
// file's values go to the card through the dialog's save; the passphrase file is written at once by
// its own button; the capture folder is stored at OK.
class CSetupPage : public SetupPageBase {
public:
    static constexpr int kSpeedKmh = 1461;
    static constexpr int kSpeedMph = 1462;
    static constexpr int kCarNumberChars = 10;
    static constexpr int kPassphraseChars = 8;

    explicit CSetupPage(const std::string& cardPath, QWidget* parent = nullptr);

    // The folder the dialog read from the viewer's settings; shown in the folder edit.
    void SetCapturePath(const std::string& folder);
    std::string GetCapturePath() const { return m_capturePath; }
    // Whether the folder typed in the edit may be used for captures (a local folder, short enough
    // for the viewer's settings file).
    bool IsCapturePathAccepted() const;
    // Whether the folder typed is longer than the viewer's settings file keeps.
    bool IsCapturePathTooLong() const;
    // Stores the typed folder as CAPTURE/SAVEPATH in the viewer's settings file; false when it is
    // refused or could not be written (nothing is stored then).
    bool SaveCapturePath(const std::string& configPath);

    void EnableDeviceControls(bool enable);

    // What the save reads.
    std::string DriverName() const;
    std::string CarNumber() const;
    int WifiTimeoutIndex() const; // -1 without a selection
    int SpeedUnit() const { return m_speedUnit; }

    // Whether a character typed into the car-number edit is kept.
    static bool IsCarNumberChar(char32_t c);

    void OnBrowse();
    void OnSavePassphrase();

protected:
    void OnInitDialog() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The car-number edit's key filter: true when the key is dropped.
    bool PreTranslateMessage(const QKeyEvent* key) const;

private:
    void OnPassphraseEdited(QLineEdit* edit);
    // Drops what an edit added to the car number outside its character set or beyond its length.
    void OnCarNumberEdited();

    std::string m_capturePath;
    int m_speedUnit = kSpeedKmh;
    QLineEdit* m_captureEdit = nullptr;
    QPushButton* m_browse = nullptr;
    QLineEdit* m_driverName = nullptr;
    QLineEdit* m_carNumber = nullptr;
    QString m_carNumberBefore; // the car number before the edit being handled
    QComboBox* m_wifiTimeout = nullptr;
    QLineEdit* m_passphrase1 = nullptr;
    QLineEdit* m_passphrase2 = nullptr;
    QPushButton* m_savePassphrase = nullptr;
    QRadioButton* m_kmh = nullptr;
    QRadioButton* m_mph = nullptr;
};
