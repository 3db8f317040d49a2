#pragma once

#include "NameCompare.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A value of a registry key: a string or a 32-bit number.
struct RegValue {
    std::variant<std::string, uint32_t> data;

    static RegValue String(std::string s) { return RegValue{std::move(s)}; }
    static RegValue Dword(uint32_t v) { return RegValue{v}; }
    bool IsString() const { return std::holds_alternative<std::string>(data); }
    bool IsDword() const { return std::holds_alternative<uint32_t>(data); }
    friend bool operator==(const RegValue&, const RegValue&) = default;
};

// One view of the registry in memory: a tree of keys, each with named values ("" is the key's
// default value). Key paths are key names joined by '\'. Names compare without regard to case and
// keep the case they were created with.
class RegistryTree {
public:
    static constexpr size_t kMaxNameBytes = 255;
    static constexpr size_t kMaxDepth = 64;
    static constexpr size_t kMaxValueBytes = 65536;

    RegistryTree();
    RegistryTree(const RegistryTree& other);
    RegistryTree& operator=(const RegistryTree& other);
    RegistryTree(RegistryTree&&) noexcept;
    RegistryTree& operator=(RegistryTree&&) noexcept;
    ~RegistryTree();

    // Creates the key and every missing key above it. False for a bad path.
    bool CreateKey(std::string_view path);
    bool KeyExists(std::string_view path) const;
    // Deletes the key with everything below it. False when it did not exist.
    bool DeleteTree(std::string_view path);
    // Deletes the key only when it holds no values and no sub-keys.
    bool DeleteKeyIfEmpty(std::string_view path);

    // Both create the key when needed.
    bool SetString(std::string_view path, std::string_view name, std::string_view value);
    bool SetDword(std::string_view path, std::string_view name, uint32_t value);
    bool SetValue(std::string_view path, std::string_view name, RegValue value);
    std::optional<RegValue> GetValue(std::string_view path, std::string_view name) const;
    std::optional<std::string> GetString(std::string_view path, std::string_view name) const;
    bool DeleteValue(std::string_view path, std::string_view name);

    // Names as stored (their own case), sorted without regard to case.
    std::vector<std::string> SubKeyNames(std::string_view path) const;
    std::vector<std::string> ValueNames(std::string_view path) const;

    // Every key and value, one line each, in order: `Key\Path` and `Key\Path @ name = "text"` or
    // `Key\Path @ name = dword:N` (the default value's name is empty).
    std::vector<std::string> Listing() const;

    // The file form, and its reader: a header line naming the form, one record a line, and an end
    // record counting the records, so a file cut short is refused. Parse also reads the earlier
    // form without the end record when its last line is whole. Parse answers false (and leaves *out
    // alone) on a missing header or end record, any malformed line, an over-long name or value, or a
    // tree deeper than kMaxDepth.
    std::string Serialize() const;
    static bool Parse(std::string_view text, RegistryTree* out, std::string* error);

private:
    struct Node;
    Node* Find(std::string_view path) const;
    Node* FindOrCreate(std::string_view path);

    std::unique_ptr<Node> m_root;
};
