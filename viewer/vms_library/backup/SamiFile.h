// The SAMI subtitle file written beside a backup AVI: one line per second with the time of the
// pictures, the frames written in the second before and whether audio arrived.
#pragma once

#include "AviFrameRecord.h"
#include "platform/posix/UniqueFd.h"

#include <string>

class SamiFile {
public:
    // Creates the file anew and writes its head; title is the backup's base path. False on failure.
    bool Open(const std::string& path, const std::string& title);
    bool IsOpen() const { return static_cast<bool>(m_file); }
    // "<SYNC Start=N000><P>YYYY/MM/DD hh:mm:ss\r\n" (first line of a file).
    bool WriteFirstLine(int startSecond, const win32::SYSTEMTIME& time);
    // The same with "<font color=#6699FF>  NNFPS  Audio[Y|N]" after the time.
    bool WriteSecondLine(int startSecond, const win32::SYSTEMTIME& time, int framesPerSecond, bool audio);
    // Writes the tail and closes; false when the tail or the close failed.
    bool Close();

private:
    bool Write(const std::string& text);
    UniqueFd m_file;
};
