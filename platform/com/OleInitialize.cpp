/*
 * Creates the registry folder if needed and checks that this process may write and search it;
 * every failure answers E_ACCESSDENIED.
 */
#include "OleInitialize.h"

#include "Registry.h"

#include <filesystem>
#include <unistd.h>

HRESULT OleInitialize() {
    const std::filesystem::path folder = Registry::Folder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder, ec) || ::access(folder.c_str(), W_OK | X_OK) != 0) {
        return E_ACCESSDENIED;
    }
    return S_OK;
}
