#include "CDlgPrint.h"

#include "PrintPicture.h"
#include "platform/qt/ViewerDialogs.h"
#include "viewer/controls/DragDialogByClient.h"
#include "viewer/recording/Captions.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace {

const QRect kPreviewArea(12, 31, 450, 222); // control 1120
const QColor kHeader(57, 57, 57);
const QColor kNoPictureInk(255, 137, 3);

QString Caption(const char* key) {
    return QString::fromStdString(LoadCaption(key));
}

// Where a window of size goes over owner: centred on owner's window and kept inside the available
// area of that window's screen.
QPoint PlaceOver(QSize size, const QWidget* owner) {
    const QWidget* window = owner->window();
    QRect place(QPoint(), size);
    place.moveCenter(window->frameGeometry().center());
    if (const QScreen* screen = window->screen()) {
        const QRect available = screen->availableGeometry();
        place.moveRight(std::min(place.right(), available.right()));
        place.moveBottom(std::min(place.bottom(), available.bottom()));
        place.moveLeft(std::max(place.left(), available.left()));
        place.moveTop(std::max(place.top(), available.top()));
    }
    return place.topLeft();
}

// Places a dialog over its owner as it is shown, with the size it is shown at. Placed by the program
// rather than left to Qt: Qt's centring marks the place as not chosen, which leaves the dialog to the
// window manager's own placement (a corner of the screen, as often as not), and it allows for a title
// bar the frameless dialogs do not have.
class ShownOver : public QObject {
public:
    ShownOver(QWidget* dialog, const QWidget* owner) : QObject(dialog), m_dialog(dialog), m_owner(owner) {
        dialog->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_dialog && event->type() == QEvent::Show && !event->spontaneous()) {
            m_dialog->move(PlaceOver(m_dialog->size(), m_owner));
        }
        return false;
    }

private:
    QWidget* m_dialog;
    const QWidget* m_owner;
};

} // namespace

bool RunSystemPrintDialog(QPrinter& printer, QWidget* over) {
    QPrintDialog dialog(&printer, over);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    if (over != nullptr) {
        new ShownOver(&dialog, over);
    }
    return dialog.exec() == QDialog::Accepted;
}

CDlgPrint::CDlgPrint(IPictureSource* player, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      m_player(player),
      m_snapshot(static_cast<size_t>(kSnapshotBytes)),
      m_reload(new QPushButton(this)),
      m_ok(new QPushButton(this)) {
    setFixedSize(kWidth, kHeight);
    m_reload->setObjectName(QStringLiteral("1117"));
    m_ok->setObjectName(QStringLiteral("1"));
    m_reload->setGeometry(282, 262, 85, 25);
    m_ok->setGeometry(377, 262, 85, 25);
    m_ok->setDefault(true);
    connect(m_reload, &QPushButton::clicked, this, &CDlgPrint::OnBnClickedReload);
    connect(m_ok, &QPushButton::clicked, this, &CDlgPrint::OnBnClickedOk);
    if (parent != nullptr) {
        new ShownOver(this, parent);
    }
    OnInitDialog();
}

CDlgPrint::~CDlgPrint() = default;

void CDlgPrint::OnInitDialog() {
    setWindowTitle(Caption("IDS_CAPTION_PRINT"));
    m_reload->setText(Caption("IDS_CAPTION_PRINT_RELOAD"));
    m_ok->setText(Caption("IDS_CAPTION_OK"));
    CaptureFront();
}

QRect CDlgPrint::PreviewRect() const {
    return kPreviewArea;
}

int CDlgPrint::CaptureFront() {
    m_preview = QImage();
    if (m_player == nullptr || parentWidget() == nullptr)
        return 0;
    m_player->SetTimeFormat(0);
    int32_t width = 0, height = 0, bits = 0;
    const int result = m_player->GetSnapshot(m_snapshot.data(), &width, &height, &bits, kSnapshotBytes);
    if (result < 0)
        return 0;
    // The control's answer is checked against the buffer before a byte of it is read.
    QImage picture = SnapshotToImage(m_snapshot.data(), m_snapshot.size(), width, height, bits);
    if (picture.isNull())
        return 0;
    m_preview = std::move(picture);
    m_width = width;
    m_height = height;
    m_bitsPerPixel = bits;
    return 1;
}

bool CDlgPrint::ChoosePrinter(QPrinter& printer) {
    if (m_chooser)
        return m_chooser(printer);
    const QPrinterInfo defaultPrinter = QPrinterInfo::defaultPrinter();
    if (defaultPrinter.isNull()) {
        ShowMessage(this, LoadCaption("IDS_ERROR_CANNOT_FIND_DEFAULT_PRINTER"), MB_OK);
        return false;
    }
    printer.setPrinterName(defaultPrinter.printerName());
    return RunSystemPrintDialog(printer, this);
}

int CDlgPrint::PrintFront() {
    if (m_preview.isNull())
        return 0; // no picture was taken: nothing to print
    QPrinter printer(QPrinter::HighResolution);
    if (!ChoosePrinter(printer))
        return 0;
    printer.setDocName(QStringLiteral("Print"));
    const QPageLayout layout = printer.pageLayout();
    const QRect printable = layout.paintRectPixels(printer.resolution());
    const QRect target = PrintPlacement(printable.size(), m_preview.size(), layout.orientation());
    QPainter painter;
    if (!painter.begin(&printer))
        return 0;
    // Red, green and blue as the picture holds them, whatever its depth.
    painter.drawImage(target, m_preview.convertToFormat(QImage::Format_RGB888));
    painter.end();
    return 1;
}

void CDlgPrint::OnBnClickedReload() {
    CaptureFront();
    update();
}

void CDlgPrint::OnBnClickedOk() {
    PrintFront();
    done(QDialog::Accepted);
}

void CDlgPrint::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect r = rect();
    painter.fillRect(QRect(r.left(), r.top(), r.width(), 23), kHeader);
    painter.fillRect(QRect(r.left() + 1, 23, r.width() - 2, r.height() - 24), Qt::white);
    painter.setPen(QPen(Qt::black, 1));
    painter.drawLine(0, 0, r.left(), r.bottom());
    painter.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    painter.drawLine(r.right(), r.bottom(), r.right(), r.top());
    painter.drawLine(r.right(), r.top(), r.left(), r.top());
    setWindowTitle(Caption("IDS_CAPTION_PRINT"));
    painter.setPen(Qt::white);
    painter.drawText(QRect(8, 0, r.width() - 16, 23), Qt::AlignLeft | Qt::AlignVCenter, windowTitle());

    const QRect preview = PreviewRect();
    if (!m_preview.isNull()) {
        painter.drawImage(preview, m_preview);
    } else {
        painter.fillRect(preview, Qt::black);
        painter.setPen(kNoPictureInk);
        painter.drawText(preview, Qt::AlignCenter | Qt::TextSingleLine, Caption("IDS_CAPTION_NO_PICTURE"));
    }
}

void CDlgPrint::mousePressEvent(QMouseEvent* event) {
    DragDialogByClient(this, event);
    QDialog::mousePressEvent(event);
}
