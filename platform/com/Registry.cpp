#include "Registry.h"
#include "platform/posix/FileIo.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/UniqueFd.h"

namespace fs = std::filesystem;

namespace {

constexpr off_t kMaxFileBytes = 16 * 1024 * 1024;

// Missing: no file yet. Ok: read and whole. Damaged: read (or measured) and found to be no whole
// registry file, the only case in which it may be moved aside. Failed: it could not be opened or
// read (no permission, too many open files, not a regular file, an I/O error): nothing is known of
// its content, so it is left as it is and the caller gets an error.
enum class ReadResult { Missing, Ok, Damaged, Failed };

struct ReadOutcome {
    ReadResult result = ReadResult::Failed;
    int error = 0;      // errno of a failed open or read
    std::string reason; // why the file was taken as damaged or failed, for the report
};

void ReportToStderr(const std::string& message) {
    std::fprintf(stderr, "registry: %s\n", message.c_str());
}

std::atomic<Registry::Reporter> g_reporter{&ReportToStderr};

void Report(const std::string& message) {
    g_reporter.load()(message);
}

HRESULT FromErrno(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return E_ACCESSDENIED;
    case ENOMEM:
        return E_OUTOFMEMORY;
    default:
        return E_FAIL;
    }
}

ReadOutcome ReadTree(const fs::path& file, RegistryTree* tree) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        const int error = errno;
        if (error == ENOENT) {
            return {ReadResult::Missing, 0, {}};
        }
        return {ReadResult::Failed, error, std::strerror(error)};
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        return {ReadResult::Failed, errno, std::strerror(errno)};
    }
    if (!S_ISREG(st.st_mode)) {
        return {ReadResult::Failed, EISDIR, "not a regular file"};
    }
    if (st.st_size > kMaxFileBytes) {
        return {ReadResult::Damaged, 0, "larger than any registry file"};
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd.Get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return {ReadResult::Failed, errno, std::strerror(errno)};
        }
        if (n == 0) {
            break; // shorter than it was a moment ago: parse what is there, whole or not
        }
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    std::string error;
    if (!RegistryTree::Parse(text, tree, &error)) {
        return {ReadResult::Damaged, 0, error};
    }
    return {ReadResult::Ok, 0, {}};
}

// Moves a damaged file to the first free name of "<file>.bad", "<file>.bad.2", ...: every damaged
// file is kept, none overwrites an earlier one.
bool MoveAside(const fs::path& file, fs::path* aside) {
    for (int n = 1; n <= 10000; ++n) {
        fs::path candidate = file;
        candidate += n == 1 ? std::string(".bad") : ".bad." + std::to_string(n);
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
            *aside = candidate;
            return true;
        }
        if (errno == EEXIST) {
            continue;
        }
        if (errno != EINVAL && errno != ENOSYS) {
            return false;
        }
        // A file system without no-replace renames: a hard link never replaces a name either.
        if (::link(file.c_str(), candidate.c_str()) == 0) {
            ::unlink(file.c_str());
            *aside = candidate;
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

bool WriteAtomically(const fs::path& file, const std::string& text) {
    fs::path temp = file;
    temp += ".tmp";
    {
        UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd || !posix::WriteAll(fd.Get(), text) || ::fsync(fd.Get()) != 0) {
            ::unlink(temp.c_str());
            return false;
        }
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    UniqueFd dir(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) {
        ::fsync(dir.Get());
    }
    return true;
}

const char* FileName(Registry::View view) {
    return view == Registry::View::Machine ? "machine.reg" : "user.reg";
}

} // namespace

fs::path Registry::Folder() {
    if (const char* dir = std::getenv("OSTRAKEL_REGISTRY_DIR"); dir != nullptr && *dir != '\0') {
        return fs::path(dir);
    }
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
        return fs::path(data) / "ostrakel" / "registry";
    }
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr && *home != '\0' ? home : "/tmp") / ".local" / "share" / "ostrakel" /
           "registry";
}

fs::path Registry::FileOf(View view) {
    return Folder() / FileName(view);
}

void Registry::SetReporter(Reporter reporter) {
    g_reporter.store(reporter != nullptr ? reporter : &ReportToStderr);
}

HRESULT Registry::TryRead(View view, RegistryTree* out) {
    RegistryTree tree;
    const ReadOutcome read = ReadTree(FileOf(view), &tree);
    switch (read.result) {
    case ReadResult::Missing:
    case ReadResult::Ok:
        *out = std::move(tree);
        return S_OK;
    case ReadResult::Damaged:
        return E_BADDB;
    case ReadResult::Failed:
        break;
    }
    return FromErrno(read.error);
}

RegistryTree Registry::Read(View view) {
    RegistryTree tree;
    if (FAILED(TryRead(view, &tree))) {
        return RegistryTree{};
    }
    return tree;
}

HRESULT Registry::Edit(View view, const std::function<HRESULT(RegistryTree&)>& edit) {
    const fs::path folder = Folder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return E_ACCESSDENIED;
    }
    UniqueFd lock(::open((folder / "registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!lock) {
        return E_ACCESSDENIED;
    }
    while (::flock(lock.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return E_FAIL;
        }
    }
    const fs::path file = folder / FileName(view);
    RegistryTree tree;
    const ReadOutcome read = ReadTree(file, &tree);
    if (read.result == ReadResult::Failed) {
        // Nothing is known of what the file holds: leave it, and write nothing over it.
        Report(file.string() + " cannot be read (" + read.reason + "); nothing changed");
        return FromErrno(read.error);
    }
    if (read.result == ReadResult::Damaged) {
        // Keep what was there for the user to look at; start this view anew.
        fs::path aside;
        if (!MoveAside(file, &aside)) {
            return E_FAIL;
        }
        Report(file.string() + " is damaged (" + read.reason + "); moved to " + aside.string() +
               ", the view starts anew");
        tree = RegistryTree{};
    }
    HRESULT hr = edit(tree);
    if (FAILED(hr)) {
        return hr;
    }
    const std::string text = tree.Serialize();
    if (text.size() > static_cast<size_t>(kMaxFileBytes)) {
        return E_OUTOFMEMORY; // it could never be read back
    }
    if (!WriteAtomically(file, text)) {
        return E_ACCESSDENIED;
    }
    return hr;
}

std::optional<std::string> Registry::LookupString(const std::string& keyPath, const std::string& valueName) {
    for (View view : {View::User, View::Machine}) {
        RegistryTree tree = Read(view);
        if (auto v = tree.GetString(keyPath, valueName)) {
            return v;
        }
    }
    return std::nullopt;
}
