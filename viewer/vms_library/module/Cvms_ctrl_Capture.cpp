// Capture and snapshot: the current picture as a BMP file or copied into the host's buffer.
#include "Cvms_ctrl.h"

#include "Cvms_ctrlWindow.h"
#include "platform/d3d/Direct3DDevice.h"
#include "platform/paths/PathParts.h"
#include "platform/qt/WindowMessage.h"
#include "viewer/vms_library/control/CaptureBitmap.h"
#include "viewer/vms_library/control/CapturePath.h"
#include "viewer/vms_library/control/DebugTrace.h"
#include "viewer/vms_library/control/SnapshotBuffer.h"
#include "viewer/vms_library/render/CLibRender.h"

#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Bits per pixel of a picture of the display surface's format as a bitmap and a snapshot hold it;
// 0 for a format neither can hold.
int BitsOfFormat(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_X8R8G8B8:
        return 32;
    case D3DFMT_R5G6B5:
        return 16;
    default:
        return 0;
    }
}

// The folder a capture without a path is offered in (see CapturePath::DefaultFolder).
std::string DefaultCaptureFolder() {
    std::vector<std::string> userFolders;
    for (auto location : {QStandardPaths::DocumentsLocation, QStandardPaths::GenericDataLocation}) {
        userFolders.push_back(QStandardPaths::writableLocation(location).toStdString());
    }
    return CapturePath::DefaultFolder(userFolders);
}

} // namespace

Cvms_ctrl::PictureResult Cvms_ctrl::SelectPicture(int32_t t, int32_t dlsFlag,
                                                  std::unique_ptr<Direct3DSurface>* picture) {
    Direct3DDevice* device = m_engine->FirstDevice();
    if (device == nullptr) {
        return PictureResult::kNoDevice;
    }
    Direct3DSurface* backBuffer = device->GetBackBuffer();
    if (backBuffer == nullptr) {
        return PictureResult::kNoBackBuffer;
    }
    const int bw = backBuffer->Width();
    const int bh = backBuffer->Height();
    const RenderView view = m_engine->ViewCopy();
    std::unique_ptr<Direct3DSurface> target;

    const int c = view.selected;
    if (view.split.splitCount == 1 && c >= 0 && c < 4) {
        const win32::RECT frame = view.frameRect[static_cast<size_t>(c)];
        const int w = frame.IsEmpty() ? bw : frame.Width();
        const int h = frame.IsEmpty() ? bh : frame.Height();
        target = device->CreateRenderTarget(w, h);
        if (!target) {
            return PictureResult::kNoTarget;
        }
        PaneFrame& staging = m_engine->StagingFrame();
        Direct3DSurface* video = m_engine->FirstVideoSurface();
        const int sourcePane = view.paneSource[static_cast<size_t>(c)].sourcePane;
        bool drawn = false;
        if (video != nullptr && m_engine->FetchFrame(sourcePane, staging, true) == 1 &&
            staging.bytesPerPixel * 8 == BitsOfFormat(video->Format())) {
            // The picture into the video surface, clipped to both, as the render thread uploads it.
            const int cw = std::min(staging.width, video->Width());
            const int ch = std::min(staging.height, video->Height());
            D3DLockedRect locked;
            if (video->LockRect(&locked) == D3D_OK) {
                const size_t row = static_cast<size_t>(cw) * static_cast<size_t>(staging.bytesPerPixel);
                for (int y = 0; y < ch; ++y) {
                    std::memcpy(locked.bits + static_cast<size_t>(y) * static_cast<size_t>(locked.pitch),
                                staging.pixels.get() + static_cast<size_t>(y) *
                                                           static_cast<size_t>(staging.width) *
                                                           static_cast<size_t>(staging.bytesPerPixel),
                                row);
                }
                video->UnlockRect();
                D3DRect source{0, 0, w, h};
                const win32::RECT zoom = view.zoomRect[static_cast<size_t>(c)];
                if (view.zoomView != 0 && !zoom.IsEmpty()) {
                    source = {zoom.left, zoom.top, zoom.right, zoom.bottom};
                }
                // Only the part that holds the picture can be shown.
                source.right = std::min(source.right, cw);
                source.bottom = std::min(source.bottom, ch);
                drawn = !source.IsEmpty() && source.left >= 0 && source.top >= 0 &&
                        target->StretchRect(*video, &source, nullptr) == D3D_OK;
            }
        }
        if (!drawn && target->StretchRect(*backBuffer, nullptr, nullptr) != D3D_OK) {
            return PictureResult::kNoTarget;
        }
    } else {
        target = device->CreateRenderTarget(bw, bh);
        if (!target) {
            return PictureResult::kNoTarget;
        }
        const D3DRect whole{0, 0, std::min(bw, m_engine->BackBufferWidth()),
                            std::min(bh, m_engine->BackBufferHeight())};
        if (whole.IsEmpty() || target->StretchRect(*backBuffer, &whole, nullptr) != D3D_OK) {
            return PictureResult::kNoTarget;
        }
    }
    if (t != 0 || dlsFlag != 0) {
        m_engine->DrawTimeOsd(*target, t, dlsFlag, m_timeFormat);
    }
    *picture = std::move(target);
    return PictureResult::kSelected;
}

intptr_t Cvms_ctrl::OnCaptureScreen(int32_t t, int32_t dlsFlag, const std::string& path) {
    if (m_engine == nullptr) {
        return 1;
    }
    const std::string folder = DefaultCaptureFolder();
    const std::string defaultName = CapturePath::DefaultFileName(t);
    CreatePathFolders(folder);

    std::string file = path;
    if (!file.empty()) {
        CreatePathFolders(file);
    } else {
        // The dialog lives on the heap: the host may take the control's window (its parent) down
        // while the dialog's own event loop runs.
        QPointer<QFileDialog> dialog =
            new QFileDialog(m_window, QStringLiteral("Capture Screen"), QString::fromStdString(folder),
                            QStringLiteral("Capture File (*.bmp *.BMP);;All Files (*)"));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        // A name typed without an extension is saved as a bitmap (the dialog asks before replacing).
        dialog->setDefaultSuffix(QStringLiteral("bmp"));
        dialog->selectFile(QString::fromStdString(defaultName));
        const bool accepted =
            dialog->exec() == QDialog::Accepted && dialog && !dialog->selectedFiles().isEmpty();
        if (accepted) {
            file = dialog->selectedFiles().front().toStdString();
        }
        delete dialog.data();
        if (!accepted || m_engine == nullptr) {
            return 1;
        }
        DebugTrace("%s \n", folder.c_str());
        DebugTrace("%s \n", file.c_str());
    }

    std::vector<uint8_t> bytes;
    {
        std::lock_guard lock(m_engine->EngineLock());
        std::unique_ptr<Direct3DSurface> picture;
        if (SelectPicture(t, dlsFlag, &picture) != PictureResult::kSelected) {
            return 1;
        }
        bytes = CaptureBitmap::Encode({picture->Width(), picture->Height(), BitsOfFormat(picture->Format()),
                                       picture->Bits(), picture->Pitch()});
    }
    // The file is written after the engine lock is left: the render thread goes on drawing meanwhile.
    return !bytes.empty() && CaptureBitmap::WriteBytes(file, bytes) ? 0 : 1;
}

HRESULT Cvms_ctrl::vms_capture(const std::string& arr, int32_t t, int32_t dlsFlag, int32_t* ret_val) {
    HRESULT hr = Begin(ret_val);
    if (FAILED(hr)) {
        return hr;
    }
    // A path longer than the control keeps is refused whole: a cut path would name another file.
    if (m_engine == nullptr || m_window == nullptr || !CapturePath::Fits(arr)) {
        *ret_val = -1;
        return S_OK;
    }
    m_capturePath = arr;
    auto* message = new WindowMessage(WM_CAPTURE_SCREEN, static_cast<uint32_t>(t), dlsFlag);
    message->SetText(arr);
    if (arr.empty()) {
        // The Save dialog asks once the host's call has returned; each request keeps its own path.
        PostWindowMessage(m_window, message);
        return S_OK;
    }
    // With a path the capture is taken now, so the host learns whether the file was written.
    std::unique_ptr<WindowMessage> owned(message);
    if (SendWindowMessage(m_window, *owned) != 0) {
        *ret_val = -1;
    }
    return S_OK;
}

HRESULT Cvms_ctrl::vms_getsnapshot(int32_t, intptr_t buffer, intptr_t width, intptr_t height, intptr_t bpp,
                                   int32_t, int32_t time, int32_t dlsFlag, int32_t capacity,
                                   int32_t* ret_val) {
    HRESULT hr = Begin(ret_val);
    if (FAILED(hr)) {
        return hr;
    }
    *ret_val = -1;
    if (buffer == 0 || m_engine == nullptr) {
        return S_OK;
    }
    std::lock_guard lock(m_engine->EngineLock());
    std::unique_ptr<Direct3DSurface> picture;
    switch (SelectPicture(time, dlsFlag, &picture)) {
    case PictureResult::kSelected:
        break;
    case PictureResult::kNoBackBuffer:
        return S_FALSE;
    default:
        return S_OK;
    }
    const int bits = BitsOfFormat(picture->Format());
    if (bits == 0) {
        return S_OK;
    }
    // The host learns the picture's size even when its buffer is too small for it.
    if (width != 0) {
        *reinterpret_cast<int32_t*>(width) = picture->Width();
    }
    if (height != 0) {
        *reinterpret_cast<int32_t*>(height) = picture->Height();
    }
    if (bpp != 0) {
        *reinterpret_cast<int32_t*>(bpp) = bits;
    }
    if (capacity > 0 &&
        SnapshotBuffer::CopyBottomUp(reinterpret_cast<uint8_t*>(buffer), static_cast<size_t>(capacity),
                                     picture->Bits(), picture->Pitch(), picture->Width(), picture->Height(),
                                     bits / 8)) {
        *ret_val = 0;
    }
    return S_OK;
}
