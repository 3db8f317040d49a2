#pragma once

#include "platform/com/HResult.h"
#include "platform/com/RegistryTree.h"

#include <string>
#include <utility>
#include <vector>

// A registration script: keys with their values, each key plain, "keep" or "replace".
//   Register: a replace key is deleted with everything below it, then written; every key is
//             created and its values set.
//   Unregister: a replace key is deleted with everything below it; a keep key is never deleted; a
//             plain key loses the values the script names and is deleted when it then holds nothing.
class RegistryScript {
public:
    enum class Kind { Plain, Keep, Replace };

    struct Key {
        std::string name;
        Kind kind = Kind::Plain;
        std::vector<std::pair<std::string, RegValue>> values; // "" = the default value
        std::vector<Key> children;

        Key& Child(std::string childName, Kind childKind = Kind::Plain);
        Key& Default(std::string text);
        Key& String(std::string valueName, std::string text);
        Key& Dword(std::string valueName, uint32_t value);
    };

    Key& Root(std::string name, Kind kind = Kind::Plain);

    HRESULT Register(RegistryTree& tree) const;
    HRESULT Unregister(RegistryTree& tree) const;

private:
    std::vector<Key> m_roots;
};
