/*
 * Writes a SAMI subtitle file. Open creates or truncates the file and writes the head with its
 * styles. Each later line is a SYNC at a whole second carrying a calendar time, and Close writes
 * the closing tags. Every write goes through Write, which fails while no file is open.
 */
#include "SamiFile.h"

#include "platform/posix/FileIo.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::string FormatTime(const win32::SYSTEMTIME& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond);
    return text;
}

// Example: startSecond 12 gives "<SYNC Start=12000><P>", because appending three zeros turns
// seconds into the milliseconds SAMI counts in.
std::string SyncStart(int startSecond) {
    return "<SYNC Start=" + std::to_string(startSecond) + "000><P>";
}

} // namespace

bool SamiFile::Open(const std::string& path, const std::string& title) {
    m_file.Reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!m_file) {
        return false;
    }
    // The title is the whole base path, so the head is composed as a string, not in a fixed line buffer.
    return Write("<SAMI>\r\n<HEAD>\r\n<TITLE> " + title +
                 " </TITLE>\r\n<STYLE TYPE=\"Text/css\">\r\n<!--\r\n"
                 "P {margin-left: 29pt; margin-right: 29pt; font-size: 14pt;\r\n") &&
           Write("text-align: center; font-family: tahoma, arial, sans-serif;\r\n"
                 "font-weight: bold; color: white; background-color: black;}\r\n") &&
           Write(".SUBTTL {Name: 'Subtitles'; SAMIType: CC;}\r\n-->\r\n</STYLE>\r\n</HEAD>\r\n<BODY>\r\n");
}

bool SamiFile::WriteFirstLine(int startSecond, const win32::SYSTEMTIME& time) {
    return Write(SyncStart(startSecond) + FormatTime(time) + "\r\n");
}

bool SamiFile::WriteSecondLine(int startSecond, const win32::SYSTEMTIME& time, int framesPerSecond,
                               bool audio) {
    char tail[64];
    std::snprintf(tail, sizeof tail, "<font color=#6699FF>  %02dFPS  Audio[%s]\r\n", framesPerSecond,
                  audio ? "Y" : "N");
    return Write(SyncStart(startSecond) + FormatTime(time) + tail);
}

bool SamiFile::Close() {
    if (!m_file) {
        return true;
    }
    const bool written = Write("</BODY>\r\n</SAMI>\r\n");
    // The descriptor is released even when the closing tags failed to write. The result is true
    // only when both the write and the close succeeded.
    return m_file.Reset() == 0 && written;
}

bool SamiFile::Write(const std::string& text) {
    if (!m_file) {
        return false;
    }
    return posix::WriteAll(m_file.Get(), text);
}
