// The print dialog: a preview of the picture the video control shows, taken when the dialog opens and
// again with Reload, and OK, which prints the picture last taken on a printer the user confirms and
// closes the dialog. It opens centred over its parent's window and is moved by dragging any point of it.
// UI thread only.
#pragma once

#include <QDialog>
#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QPrinter;
class QPushButton;

// Where the print dialog takes its picture from: the video control's snapshot methods.
class IPictureSource {
public:
    virtual ~IPictureSource() = default;
    virtual int SetTimeFormat(int format) = 0;
    // Fills buffer (capacity bytes) with the current picture, rows bottom-up without padding, and its
    // size and depth (32 or 16 bits per pixel); 0 or more on success, -1 otherwise.
    virtual int GetSnapshot(uint8_t* buffer, int32_t* width, int32_t* height, int32_t* bitsPerPixel,
                            int32_t capacity) = 0;
};

// Runs the system's print dialog for printer, opened over the window of over (centred on it, inside its
// screen); false when the user cancels.
bool RunSystemPrintDialog(QPrinter& printer, QWidget* over);

class CDlgPrint : public QDialog {
    Q_OBJECT
public:
    // The largest picture the viewer expects: 1920 x 1088 at 4 bytes per pixel.
    static constexpr int32_t kSnapshotBytes = 1920 * 1088 * 4;
    // 316 x 183 dialog units of the 8-point dialog font.
    static constexpr int kWidth = 474;
    static constexpr int kHeight = 297;

    // player may be null (no control window: no picture).
    CDlgPrint(IPictureSource* player, QWidget* parent);
    ~CDlgPrint() override;

    // Takes the control's picture into the preview; 1 when a picture was taken, else 0.
    int CaptureFront();
    // Prints the picture last taken; 1 when a page was printed, else 0. Nothing is printed without a
    // picture.
    int PrintFront();

    // Chooses the printer in place of the default-printer check and the system's print dialog (which
    // are what the dialog uses without it): sets the printer up and answers false to cancel.
    using PrinterChooser = std::function<bool(QPrinter& printer)>;
    void SetPrinterChooser(PrinterChooser chooser) { m_chooser = std::move(chooser); }

    bool HasPicture() const { return !m_preview.isNull(); }
    QRect PreviewRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void OnInitDialog();
    void OnBnClickedReload();
    void OnBnClickedOk();
    bool ChoosePrinter(QPrinter& printer);

    IPictureSource* m_player; // not owned
    std::vector<uint8_t> m_snapshot; // the control's picture, rows bottom-up
    QImage m_preview; // the last picture taken, upright; null when none could be taken
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_bitsPerPixel = 0;
    QPushButton* m_reload;
    QPushButton* m_ok;
    PrinterChooser m_chooser;
};
