#pragma once

// Test helper: points the registry at a fresh temporary folder for the life of the object.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

class TempRegistry {
public:
    TempRegistry() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ostrakel-registry-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) {
            throw std::runtime_error("mkdtemp");
        }
        m_dir = tmpl;
        ::setenv("OSTRAKEL_REGISTRY_DIR", m_dir.c_str(), 1);
    }
    ~TempRegistry() {
        ::unsetenv("OSTRAKEL_REGISTRY_DIR");
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    const std::filesystem::path& Dir() const { return m_dir; }

private:
    std::filesystem::path m_dir;
};
