/*
 * Walks each root's key tree depth-first to write or remove it through a RegistryTree, building
 * each key's path from its parent's. Register stops at the first failed create or set and reports
 * E_ACCESSDENIED, leaving whatever was already written. Unregister never fails: it skips missing
 * keys and always answers S_OK.
 */
#include "RegistryScript.h"

#include <variant>

namespace {

using Key = RegistryScript::Key;
using Kind = RegistryScript::Kind;

// An empty parent marks a root, so the path is the name alone; otherwise Join("CLSID", "X") gives
// "CLSID\\X".
std::string Join(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "\\" + name;
}

bool RegisterKey(RegistryTree& tree, const std::string& parent, const Key& key) {
    const std::string path = Join(parent, key.name);
    // Deleting first means a replace key is rewritten with only the values and children the script
    // names.
    if (key.kind == Kind::Replace) {
        tree.DeleteTree(path);
    }
    if (!tree.CreateKey(path)) {
        return false;
    }
    for (const auto& [name, value] : key.values) {
        if (!tree.SetValue(path, name, value)) {
            return false;
        }
    }
    for (const Key& child : key.children) {
        if (!RegisterKey(tree, path, child)) {
            return false;
        }
    }
    return true;
}

void UnregisterKey(RegistryTree& tree, const std::string& parent, const Key& key) {
    const std::string path = Join(parent, key.name);
    if (!tree.KeyExists(path)) {
        return;
    }
    if (key.kind == Kind::Replace) {
        tree.DeleteTree(path);
        return;
    }
    // Children go first so that a plain parent may be empty by the time it is checked below.
    for (const Key& child : key.children) {
        UnregisterKey(tree, path, child);
    }
    // A keep key's own values also stay; only its children are unregistered.
    if (key.kind == Kind::Keep) {
        return;
    }
    for (const auto& [name, value] : key.values) {
        tree.DeleteValue(path, name);
    }
    // Values or subkeys the script does not name keep the key in place.
    tree.DeleteKeyIfEmpty(path);
}

} // namespace

Key& Key::Child(std::string childName, Kind childKind) {
    children.push_back(Key{std::move(childName), childKind, {}, {}});
    return children.back();
}

Key& Key::Default(std::string text) {
    return String("", std::move(text));
}

Key& Key::String(std::string valueName, std::string text) {
    values.emplace_back(std::move(valueName), RegValue::String(std::move(text)));
    return *this;
}

Key& Key::Dword(std::string valueName, uint32_t value) {
    values.emplace_back(std::move(valueName), RegValue::Dword(value));
    return *this;
}

Key& RegistryScript::Root(std::string name, Kind kind) {
    m_roots.push_back(Key{std::move(name), kind, {}, {}});
    return m_roots.back();
}

HRESULT RegistryScript::Register(RegistryTree& tree) const {
    for (const Key& root : m_roots) {
        if (!RegisterKey(tree, "", root)) {
            return E_ACCESSDENIED;
        }
    }
    return S_OK;
}

HRESULT RegistryScript::Unregister(RegistryTree& tree) const {
    for (const Key& root : m_roots) {
        UnregisterKey(tree, "", root);
    }
    return S_OK;
}
