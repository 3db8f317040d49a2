#include "KeptSettingsStore.h"

#include "platform/paths/PathParts.h"
#include "platform/posix/FileIo.h"
#include "platform/posix/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kCopyPrefix = "setup-";
constexpr const char* kCopySuffix = ".ini";
constexpr const char* kRecordSuffix = ".card";
constexpr size_t kMaxRecordBytes = 4096;

const char* StageName(KeptCopy::Stage stage) {
    switch (stage) {
    case KeptCopy::Stage::Kept:
        return "kept";
    case KeptCopy::Stage::Writing:
        return "writing";
    case KeptCopy::Stage::Stopped:
        return "stopped";
    case KeptCopy::Stage::Formatted:
        return "formatted";
    }
    return "writing";
}

bool ParseHex32(const std::string& text, uint32_t& value) {
    if (text.empty() || text.size() > 8 ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    value = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
    return true;
}

bool ParseUnsigned(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0)
        return false;
    value = parsed;
    return true;
}

std::string Hex32(uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool SyncFolder(const std::string& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && ::fsync(fd.Get()) == 0;
}

std::string Joined(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

} // namespace

std::string KeptCopy::RecordPath() const {
    if (EndsWith(copyPath, kCopySuffix))
        return copyPath.substr(0, copyPath.size() - std::strlen(kCopySuffix)) + kRecordSuffix;
    return copyPath + kRecordSuffix;
}

bool KeptCopy::BelongsTo(const CardIdentity& card) const {
    if (!hasRecord || card.sizeBytes != sizeBytes)
        return false;
    if (card.serial) {
        if (std::find(newSerials.begin(), newSerials.end(), *card.serial) != newSerials.end())
            return true;
        // Another card may carry the same old serial (a recorder may give every card one); once a
        // format of the viewer has replaced the volume, only the serials it wrote tell the card.
        return !formattedOnce && oldSerial == card.serial;
    }
    return !card.readable && (stage == Stage::Writing || stage == Stage::Stopped);
}

std::string KeptCopy::Describe() const {
    std::string text = copyPath;
    if (!hasRecord)
        return text + " (not tied to a card)";
    char size[32];
    std::snprintf(size, sizeof size, "%.1f GiB", static_cast<double>(sizeBytes) / (1024.0 * 1024.0 * 1024.0));
    text += std::string(" (card of ") + size;
    if (!newSerials.empty())
        text += ", serial " + CardIdentity::SerialText(newSerials.back());
    else if (oldSerial)
        text += ", serial " + CardIdentity::SerialText(*oldSerial);
    if (!device.empty())
        text += ", in " + device;
    return text + ")";
}

std::string KeptSettingsStore::RecordText(const KeptCopy& copy) {
    // Each line appended piece by piece: one key, its value, a line end.
    std::string text =
        "# The card this settings file copy belongs to; written by the format of the viewer.\n";
    const auto line = [&text](const char* key, const std::string& value) {
        text.append(key).append("=").append(value).append("\n");
    };
    line("device", copy.device);
    line("size-bytes", std::to_string(copy.sizeBytes));
    if (copy.oldSerial)
        line("old-serial", Hex32(*copy.oldSerial));
    std::string serials;
    for (const uint32_t serial : copy.newSerials) {
        if (!serials.empty())
            serials.push_back(',');
        serials.append(Hex32(serial));
    }
    line("new-serials", serials);
    line("stage", StageName(copy.stage));
    line("formatted-once", copy.formattedOnce ? "1" : "0");
    line("kept-at-ns", std::to_string(copy.keptAtNs));
    return text;
}

bool KeptSettingsStore::ParseRecord(const std::string& text, KeptCopy& copy) {
    bool haveSize = false;
    bool haveStage = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            return false;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "device") {
            copy.device = value;
        } else if (key == "size-bytes") {
            if (!ParseUnsigned(value, copy.sizeBytes) || copy.sizeBytes == 0)
                return false;
            haveSize = true;
        } else if (key == "old-serial") {
            uint32_t serial = 0;
            if (!ParseHex32(value, serial))
                return false;
            copy.oldSerial = serial;
        } else if (key == "new-serials") {
            copy.newSerials.clear();
            std::istringstream serials(value);
            for (std::string item; std::getline(serials, item, ',');) {
                uint32_t serial = 0;
                if (!ParseHex32(item, serial))
                    return false;
                copy.newSerials.push_back(serial);
            }
        } else if (key == "stage") {
            const KeptCopy::Stage stages[] = {KeptCopy::Stage::Kept, KeptCopy::Stage::Writing,
                                              KeptCopy::Stage::Stopped, KeptCopy::Stage::Formatted};
            haveStage = false;
            for (const KeptCopy::Stage stage : stages) {
                if (value == StageName(stage)) {
                    copy.stage = stage;
                    haveStage = true;
                }
            }
            if (!haveStage)
                return false;
        } else if (key == "formatted-once") {
            if (value != "0" && value != "1")
                return false;
            copy.formattedOnce = value == "1";
        } else if (key == "kept-at-ns") {
            if (!ParseUnsigned(value, copy.keptAtNs))
                return false;
        }
    }
    return haveSize && haveStage;
}

std::vector<KeptCopy> KeptSettingsStore::List() const {
    std::vector<KeptCopy> copies;
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(m_folder.c_str()), &::closedir);
    if (!folder)
        return copies;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string name = entry->d_name;
        if (name.rfind(kCopyPrefix, 0) != 0 || !EndsWith(name, kCopySuffix))
            continue;
        KeptCopy copy;
        copy.copyPath = Joined(m_folder, name);
        struct stat st {};
        if (::lstat(copy.copyPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // A record larger than any the viewer writes is no record of its.
        const std::string text = posix::ReadFileUpTo(copy.RecordPath(), kMaxRecordBytes + 1);
        KeptCopy parsed = copy;
        if (text.size() <= kMaxRecordBytes && ParseRecord(text, parsed)) {
            parsed.hasRecord = true;
            copy = parsed;
        }
        copies.push_back(std::move(copy));
    }
    std::sort(copies.begin(), copies.end(), [](const KeptCopy& a, const KeptCopy& b) {
        if (a.hasRecord != b.hasRecord)
            return a.hasRecord;
        if (a.keptAtNs != b.keptAtNs)
            return a.keptAtNs > b.keptAtNs;
        return a.copyPath < b.copyPath;
    });
    return copies;
}

std::optional<KeptCopy> KeptSettingsStore::FindFor(const CardIdentity& card) const {
    for (KeptCopy& copy : List())
        if (copy.BelongsTo(card))
            return std::move(copy);
    return std::nullopt;
}

bool KeptSettingsStore::SerialInUse(uint32_t serial, const std::string& exceptCopy) const {
    for (const KeptCopy& copy : List()) {
        if (!copy.hasRecord || copy.copyPath == exceptCopy)
            continue;
        if (copy.oldSerial == serial ||
            std::find(copy.newSerials.begin(), copy.newSerials.end(), serial) != copy.newSerials.end())
            return true;
    }
    return false;
}

bool KeptSettingsStore::Create(const std::vector<unsigned char>& bytes, KeptCopy& copy,
                               std::string& error) const {
    if (!CreateDirectories(m_folder)) {
        error = "Cannot create the folder " + m_folder + ": " + std::strerror(errno);
        return false;
    }
    std::string path = Joined(m_folder, std::string(kCopyPrefix) + "XXXXXX" + kCopySuffix);
    UniqueFd fd(::mkostemps(path.data(), static_cast<int>(std::strlen(kCopySuffix)), O_CLOEXEC));
    if (!fd) {
        error = "Cannot create a file in " + m_folder + ": " + std::strerror(errno);
        return false;
    }
    if (!posix::WriteAll(fd.Get(), std::span<const unsigned char>(bytes)) || ::fsync(fd.Get()) != 0 ||
        fd.Reset() != 0) {
        error = "Cannot write " + path + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        return false;
    }
    copy.copyPath = path;
    copy.keptAtNs = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    copy.hasRecord = true;
    if (!Save(copy, error)) {
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

bool KeptSettingsStore::Save(const KeptCopy& copy, std::string& error) const {
    const std::string record = copy.RecordPath();
    const std::string temporary = record + ".new";
    const std::string text = RecordText(copy);
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd || !posix::WriteAll(fd.Get(), std::string_view(text)) || ::fsync(fd.Get()) != 0 ||
        fd.Reset() != 0 || ::rename(temporary.c_str(), record.c_str()) != 0) {
        error = "Cannot write " + record + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    SyncFolder(m_folder);
    return true;
}

void KeptSettingsStore::Remove(const KeptCopy& copy) const {
    // The copy first: a record left alone names no copy and is passed over.
    ::unlink(copy.copyPath.c_str());
    ::unlink(copy.RecordPath().c_str());
    SyncFolder(m_folder);
}
