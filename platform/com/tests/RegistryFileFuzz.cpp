// Any bytes may stand in a registry file: reading the view answers whole or damaged and never more,
// an edit moves a damaged file aside with its bytes kept, and the file written back reads as the
// edit left it.

#include "platform/com/Registry.h"
#include "platform/com/RegistryTree.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace {

// One scratch folder per process, on a memory file system where there is one (the registry syncs
// every file it writes); removed at exit. Never destroyed, so the exit handler may still use it.
const fs::path& Folder() {
    static const fs::path* folder = [] {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "ostrakel-registry-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        ::setenv("OSTRAKEL_REGISTRY_DIR", pattern.c_str(), 1);
        Registry::SetReporter([](const std::string&) {}); // most inputs are damaged files
        auto* made = new fs::path(pattern);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(Folder(), ec);
        });
        return made;
    }();
    return *folder;
}

std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "registry file fuzz: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& folder = Folder();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        fs::remove(entry.path(), ec);
    }
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const fs::path file = folder / "machine.reg";
    {
        std::ofstream out(file, std::ios::binary);
        out << bytes;
        Check(static_cast<bool>(out), "cannot write the scratch file");
    }

    RegistryTree expected;
    const bool whole = bytes.size() <= (16u << 20) && RegistryTree::Parse(bytes, &expected, nullptr);
    RegistryTree read;
    const HRESULT readResult = Registry::TryRead(Registry::View::Machine, &read);
    Check(readResult == (whole ? S_OK : E_BADDB), "the read answers neither whole nor damaged");
    Check(!whole || read.Listing() == expected.Listing(), "the read differs from the file");
    Check(FileText(file) == bytes, "a read changed the file");

    // The edit: one value under a name taken from the input, so edits meet the file's own keys.
    const std::string name = bytes.substr(0, std::min<size_t>(bytes.size(), 8));
    const HRESULT editResult = Registry::Edit(Registry::View::Machine, [&](RegistryTree& tree) {
        return tree.SetString("Fuzz\\Edit", name, "edited") ? S_OK : E_INVALIDARG;
    });
    Check(editResult == S_OK, "the edit failed");
    if (whole) {
        Check(!fs::exists(folder / "machine.reg.bad"), "a whole file was moved aside");
        expected.SetString("Fuzz\\Edit", name, "edited");
    } else {
        Check(FileText(folder / "machine.reg.bad") == bytes, "the damaged file was not kept as it was");
        expected = RegistryTree{};
        expected.SetString("Fuzz\\Edit", name, "edited");
    }
    RegistryTree after;
    Check(Registry::TryRead(Registry::View::Machine, &after) == S_OK, "the file written back is damaged");
    Check(after.Listing() == expected.Listing(), "the file written back lost or gained something");
    Check(after.GetString("Fuzz\\Edit", name) == "edited", "the edit is not in the file");
    return 0;
}
