// The control's backup methods: one backup manager at most, started and stopped by the host, fed
// with each channel's packets, and closed into finished files when the window or the control goes.
#include "Cvms_ctrl.h"

#include "platform/qt/WindowMessage.h"
#include "viewer/vms_library/backup/CAvimaker.h"
#include "viewer/vms_library/control/DebugTrace.h"

#include <chrono>
#include <new>
#include <thread>

BackupPostMessage Cvms_ctrl::BackupPoster() const {
    // The writer threads post through this as well: the window is read under the target's lock, which
    // the host's thread takes to clear it before the window goes, so nothing is posted to a window
    // that no longer exists.
    return [target = m_backupTarget](uint32_t message, uintptr_t wParam, intptr_t lParam) {
        std::lock_guard lock(target->lock);
        if (target->window != nullptr) {
            PostWindowMessage(target->window, message, wParam, lParam);
        }
    };
}

void Cvms_ctrl::SetBackupWindow(QObject* window) {
    std::lock_guard lock(m_backupTarget->lock);
    m_backupTarget->window = window;
}

void Cvms_ctrl::CloseBackup() {
    std::lock_guard lock(m_backupLock);
    if (m_backup) {
        // What was handed over before the stop is written: each channel's writer first takes what is
        // still queued (on a busy machine it can lag behind the data calls), then the writers stop and
        // write the index and headers. The bound only guards against a writer that no longer runs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int channel = 0; channel < CAvimaker::kChannelCount; ++channel) {
            const CAVIFile& writer = m_backup->Writer(channel);
            while (writer.IsOpen() && writer.GetPendingBytes() > 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        m_backup->CloseOutputFile();
        m_backup.reset();
    }
}

HRESULT Cvms_ctrl::StartBackup(int32_t tStart, int32_t tEnd, const std::string& folder, int32_t dvrch,
                               int decode, int32_t* ret) {
    HRESULT hr = Begin(ret);
    if (FAILED(hr)) {
        return hr;
    }
    std::lock_guard lock(m_backupLock);
    if (m_backup) {
        *ret = -1;
        return hr;
    }
    std::unique_ptr<CAvimaker> backup;
    try {
        backup = std::make_unique<CAvimaker>();
    } catch (const std::bad_alloc&) {
        *ret = -1;
        return hr;
    }
    // Refused (nothing kept) when the end is not after the start or the channel is not 0..15.
    if (backup->StartBackup(BackupPoster(), tStart, tEnd, folder, dvrch, decode) != 0) {
        *ret = -1;
        return hr;
    }
    m_backup = std::move(backup);
    return hr;
}

HRESULT Cvms_ctrl::vms_startlocalavibackup(int32_t tStart, int32_t tEnd, const std::string& bstrPath,
                                           int32_t dvrch, int32_t, int32_t* pRetVal) {
    return StartBackup(tStart, tEnd, bstrPath, dvrch, 0, pRetVal);
}

HRESULT Cvms_ctrl::vms_startlocalavibackup_decode(int32_t tStart, int32_t tEnd, const std::string& bstrPath,
                                                  int32_t dvrch, int32_t* pRetVal) {
    return StartBackup(tStart, tEnd, bstrPath, dvrch, 1, pRetVal);
}

HRESULT Cvms_ctrl::vms_setlocalavibackupdata(int32_t nCh, int32_t tframe, int32_t msec, intptr_t pData,
                                             int32_t nSize, int32_t bAudio, int32_t bKey, int32_t* pRetVal) {
    HRESULT hr = Begin(pRetVal);
    if (FAILED(hr)) {
        return hr;
    }
    std::lock_guard lock(m_backupLock);
    // Takes channel 0's writer-loop lock while it queues and pauses 5 ms after it.
    *pRetVal = SetLocalAviBackupData(m_backup.get(), nCh, tframe, msec,
                                     reinterpret_cast<const uint8_t*>(pData), nSize, bAudio, bKey);
    if (*pRetVal == 0) {
        DebugTrace("vms_setlocalavibackupdata ch %d time %d.%03d\n", nCh, tframe, msec);
    }
    return hr;
}

HRESULT Cvms_ctrl::vms_stoplocalavibackup(int32_t* pRetVal) {
    HRESULT hr = Begin(pRetVal);
    if (SUCCEEDED(hr)) {
        CloseBackup();
    }
    return hr;
}

HRESULT Cvms_ctrl::SetBackupSwitch(void (CAvimaker::*set)(int), int32_t on, int32_t* ret) {
    HRESULT hr = Begin(ret);
    if (FAILED(hr)) {
        return hr;
    }
    std::lock_guard lock(m_backupLock);
    if (!m_backup) {
        *ret = -1;
    } else {
        (m_backup.get()->*set)(on);
    }
    return hr;
}

HRESULT Cvms_ctrl::vms_useavibackupfilename(int32_t enable, int32_t* pRetVal) {
    return SetBackupSwitch(&CAvimaker::UseFileName, enable, pRetVal);
}

HRESULT Cvms_ctrl::vms_usesmi(int32_t enable, int32_t* pRetVal) {
    return SetBackupSwitch(&CAvimaker::UseSmi, enable, pRetVal);
}
