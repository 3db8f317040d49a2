// Registry files are read back from the user's data folder: any bytes must parse or be refused
// cleanly, and whatever parses must write out and read back the same.

#include "platform/com/RegistryTree.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    RegistryTree tree;
    std::string error;
    if (!RegistryTree::Parse(text, &tree, &error)) {
        return 0;
    }
    RegistryTree again;
    if (!RegistryTree::Parse(tree.Serialize(), &again, &error) || again.Listing() != tree.Listing()) {
        std::abort();
    }
    return 0;
}
