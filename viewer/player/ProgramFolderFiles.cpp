#include "ProgramFolderFiles.h"

#include "LogoPicture.h"
#include "player_res_resources.h"
#include "viewer_res_resources.h"
#include "platform/posix/FileIo.h"
#include "platform/posix/UniqueFd.h"
#include "viewer/player/widgets/MapPageFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates or truncates the file and writes the bytes; false when any step fails.
bool WriteWholeFile(const std::string& path, std::span<const unsigned char> bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) {
        return false;
    }
    return posix::WriteAll(fd.Get(), bytes.data(), bytes.size()) && fd.Reset() == 0;
}

// The length of a file that can be opened for reading, or -1.
int64_t ReadableFileLength(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return -1;
    }
    return st.st_size;
}

} // namespace

ProgramFolderReport PrepareProgramFolder(const std::string& folder, const ProgramFolderResources& resources) {
    ProgramFolderReport report;
    report.mapPage = WriteWholeFile(folder + kMapPageName, resources.mapPage) &&
                             (!resources.writeMapSupport || resources.writeMapSupport(folder))
                         ? FileAction::Written
                         : FileAction::Failed;
    if (!WriteWholeFile(folder + "Talvorix_string.ini", resources.languageTable)) {
        report.languageTable = FileAction::Failed;
        return report;
    }
    report.languageTable = FileAction::Written;

    const std::string config = folder + kConfigFileName;
    if (ReadableFileLength(config) >= 0) {
        report.configFile = FileAction::Kept;
    } else {
        report.configFile = WriteWholeFile(config, resources.configFile) ? FileAction::Written : FileAction::Failed;
    }

    const std::string logo = folder + kLogoFileName;
    if (ReadableFileLength(logo) == kLogoFileSize) {
        report.logo = FileAction::Kept;
    } else {
        report.logo = resources.writeLogo && resources.writeLogo(logo) == 1 ? FileAction::Written : FileAction::Failed;
    }
    return report;
}

ProgramFolderResources BuiltInProgramFolderResources() {
    ProgramFolderResources r;
    r.mapPage = MapPageHtml();
    r.writeMapSupport = [](const std::string& folder) { return WriteMapPageSupportFiles(folder); };
    r.languageTable = viewer_res::Resource("Talvorix_string.ini");
    r.configFile = player_res::Resource("Talvorix_config.ini");
    r.writeLogo = [](const std::string& path) {
        const QImage logo = MakeLogoPicture();
        BitmapBits bits;
        bits.width = logo.width();
        bits.height = logo.height();
        bits.bytesPerRow = static_cast<int>(logo.bytesPerLine());
        bits.bitsPerPixel = logo.depth();
        bits.bits = logo.constBits();
        return SaveBitmap24(bits, path);
    };
    return r;
}
