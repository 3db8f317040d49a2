#include "Registry.h"
#include "FileIo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "UniqueFd.h"

namespace fs = std::filesystem;

namespace {

constexpr off_t kMaxFileBytes = 16 * 1024 * 1024;

enum class ReadResult { Missing, Ok, Bad };

ReadResult ReadTree(const fs::path& file, RegistryTree* tree) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Bad;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileBytes) {
        return ReadResult::Bad;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd.Get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return ReadResult::Bad;
        }
        got += static_cast<size_t>(n);
    }
    std::string error;
    if (!RegistryTree::Parse(text, tree, &error)) {
        std::fprintf(stderr, "registry: %s cannot be read (%s)\n", file.c_str(), error.c_str());
        return ReadResult::Bad;
    }
    return ReadResult::Ok;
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

RegistryTree Registry::Read(View view) {
    RegistryTree tree;
    if (ReadTree(FileOf(view), &tree) != ReadResult::Ok) {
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
    if (ReadTree(file, &tree) == ReadResult::Bad) {
        // Keep what was there for the user to look at; start this view anew.
        fs::path aside = file;
        aside += ".bad";
        if (::rename(file.c_str(), aside.c_str()) != 0) {
            return E_FAIL;
        }
        std::fprintf(stderr, "registry: moved the unreadable %s to %s\n", file.c_str(), aside.c_str());
        tree = RegistryTree{};
    }
    HRESULT hr = edit(tree);
    if (FAILED(hr)) {
        return hr;
    }
    if (!WriteAtomically(file, tree.Serialize())) {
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
