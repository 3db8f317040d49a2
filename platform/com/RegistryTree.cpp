/*
 * Holds a tree of keys, each with named values and child keys, looked up without regard to ASCII
 * case, and converts it to and from a line-based text form. Paths of backslash-separated names are
 * split and checked against the name and depth limits, then walked from the root by Find, or by
 * FindOrCreate, which adds missing keys on the way. Serialize walks keys depth-first in name
 * order, writing a key record and then its value records, and ends with a record count. Parse
 * reads that form, and the older one without the count, into a fresh tree that replaces *out only
 * when the whole text is accepted.
 */
#include "RegistryTree.h"

#include <cstdio>

// name keeps the spelling given when the key was created. Both maps compare with NameLess, so
// "CLSID" and "clsid" find the same entry.
struct RegistryTree::Node {
    std::string name;
    std::map<std::string, RegValue, NameLess> values;
    std::map<std::string, std::unique_ptr<Node>, NameLess> children;

    // Copies the subtree deeply, recursing into each child, so a copied RegistryTree shares no
    // node with its source.
    std::unique_ptr<Node> Clone() const {
        auto copy = std::make_unique<Node>();
        copy->name = name;
        copy->values = values;
        for (const auto& [key, child] : children) {
            copy->children.emplace(key, child->Clone());
        }
        return copy;
    }
};

namespace {

// Splits "A\B\C" into its names; false for an empty name, an over-long name or too many levels.
bool SplitPath(std::string_view path, std::vector<std::string_view>* parts) {
    // Cleared first so a failed split never leaves stale parts from an earlier call.
    parts->clear();
    if (path.empty()) {
        // Find then returns the root itself; CreateKey rejects the empty path on its own.
        return true; // the root
    }
    size_t start = 0;
    for (;;) {
        size_t end = path.find('\\', start);
        std::string_view part =
            path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // An empty part comes from a leading, trailing or doubled separator.
        if (part.empty() || part.size() > RegistryTree::kMaxNameBytes) {
            return false;
        }
        parts->push_back(part);
        // Checked after the push, so a path of exactly kMaxDepth parts passes and one more part
        // fails.
        if (parts->size() > RegistryTree::kMaxDepth) {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

// Writes s in double quotes. Quote, backslash, newline, carriage return and tab are escaped by
// name, and every other control byte and DEL as a backslash, x and two upper-case hex digits, so
// the result never holds a line end or a bare quote and ReadQuoted reads it back byte for byte.
// Bytes 0x80 and above pass unchanged.
void AppendQuoted(std::string* out, std::string_view s) {
    out->push_back('"');
    for (char c : s) {
        switch (c) {
        case '"':
            *out += "\\\"";
            break;
        case '\\':
            *out += "\\\\";
            break;
        case '\n':
            *out += "\\n";
            break;
        case '\r':
            *out += "\\r";
            break;
        case '\t':
            *out += "\\t";
            break;
        default:
            // The cast keeps bytes 0x80 to 0xFF out of the control range where char is signed.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                // Four characters plus the terminating zero.
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
                *out += hex;
            } else {
                out->push_back(c);
            }
        }
    }
    out->push_back('"');
}

// Reads one quoted string at *pos (after optional blanks); advances *pos past it.
bool ReadQuoted(std::string_view line, size_t* pos, std::string* out, size_t maxBytes) {
    // Only spaces are skipped, not tabs.
    while (*pos < line.size() && line[*pos] == ' ') {
        ++*pos;
    }
    if (*pos >= line.size() || line[*pos] != '"') {
        return false;
    }
    ++*pos;
    out->clear();
    while (*pos < line.size()) {
        char c = line[(*pos)++];
        if (c == '"') {
            return true;
        }
        if (c == '\\') {
            // A backslash as the last byte of the line has nothing to escape.
            if (*pos >= line.size()) {
                return false;
            }
            char e = line[(*pos)++];
            switch (e) {
            case '"':
                out->push_back('"');
                break;
            case '\\':
                out->push_back('\\');
                break;
            case 'n':
                out->push_back('\n');
                break;
            case 'r':
                out->push_back('\r');
                break;
            case 't':
                out->push_back('\t');
                break;
            case 'x': {
                // Two hex digits must follow the x.
                if (*pos + 2 > line.size()) {
                    return false;
                }
                unsigned v = 0;
                for (int k = 0; k < 2; ++k) {
                    char h = line[(*pos)++];
                    v <<= 4;
                    if (h >= '0' && h <= '9') {
                        v |= static_cast<unsigned>(h - '0');
                    } else if (h >= 'A' && h <= 'F') {
                        v |= static_cast<unsigned>(h - 'A' + 10);
                    } else if (h >= 'a' && h <= 'f') {
                        v |= static_cast<unsigned>(h - 'a' + 10);
                    } else {
                        return false;
                    }
                }
                out->push_back(static_cast<char>(v));
                break;
            }
            default:
                // Any other escape is rejected, matching the set AppendQuoted writes.
                return false;
            }
        } else {
            out->push_back(c);
        }
        // maxBytes counts decoded bytes and is checked after each one, so a string of exactly
        // maxBytes is accepted.
        if (out->size() > maxBytes) {
            return false;
        }
    }
    // The line ended before a closing quote.
    return false;
}

// True when nothing but spaces remains from pos on.
bool RestIsBlank(std::string_view line, size_t pos) {
    return line.find_first_not_of(' ', pos) == std::string_view::npos;
}

} // namespace

// Every constructor leaves m_root non-null, which Find, FindOrCreate and Clone rely on.
RegistryTree::RegistryTree() : m_root(std::make_unique<Node>()) {}
RegistryTree::RegistryTree(const RegistryTree& other) : m_root(other.m_root->Clone()) {}
RegistryTree& RegistryTree::operator=(const RegistryTree& other) {
    if (this != &other) {
        m_root = other.m_root->Clone();
    }
    return *this;
}
RegistryTree::RegistryTree(RegistryTree&& other) noexcept : m_root(std::move(other.m_root)) {
    // The source gets a fresh empty root, so it stays usable as an empty tree instead of holding
    // null.
    other.m_root = std::make_unique<Node>();
}
RegistryTree& RegistryTree::operator=(RegistryTree&& other) noexcept {
    // Swapping leaves the source holding this tree's old contents, and neither root becomes null.
    std::swap(m_root, other.m_root);
    return *this;
}
RegistryTree::~RegistryTree() = default;

// Walks from the root one part at a time. Answers null for a malformed path or a missing key, and
// the root for an empty path.
RegistryTree::Node* RegistryTree::Find(std::string_view path) const {
    std::vector<std::string_view> parts;
    if (!SplitPath(path, &parts)) {
        return nullptr;
    }
    Node* node = m_root.get();
    for (std::string_view part : parts) {
        auto it = node->children.find(part);
        if (it == node->children.end()) {
            return nullptr;
        }
        node = it->second.get();
    }
    return node;
}

// Missing keys along the path are created with the given spelling, while keys already present keep
// theirs. SplitPath checks the whole path first, so a malformed path returns null without creating
// anything.
RegistryTree::Node* RegistryTree::FindOrCreate(std::string_view path) {
    std::vector<std::string_view> parts;
    if (!SplitPath(path, &parts)) {
        return nullptr;
    }
    Node* node = m_root.get();
    for (std::string_view part : parts) {
        auto it = node->children.find(part);
        if (it == node->children.end()) {
            auto child = std::make_unique<Node>();
            child->name = std::string(part);
            it = node->children.emplace(std::string(part), std::move(child)).first;
        }
        node = it->second.get();
    }
    return node;
}

bool RegistryTree::CreateKey(std::string_view path) {
    // The empty path would name the root, which is not a key to create.
    return !path.empty() && FindOrCreate(path) != nullptr;
}

bool RegistryTree::KeyExists(std::string_view path) const {
    return Find(path) != nullptr;
}

// Splits at the last backslash: "A\B\C" gives parent "A\B" and leaf "C", and a path without a
// backslash is a child of the root. Erasing the map entry destroys the whole subtree and its
// values.
bool RegistryTree::DeleteTree(std::string_view path) {
    size_t cut = path.rfind('\\');
    Node* parent = cut == std::string_view::npos ? m_root.get() : Find(path.substr(0, cut));
    std::string_view leaf = cut == std::string_view::npos ? path : path.substr(cut + 1);
    if (parent == nullptr || leaf.empty()) {
        return false;
    }
    auto it = parent->children.find(leaf);
    if (it == parent->children.end()) {
        return false;
    }
    parent->children.erase(it);
    return true;
}

bool RegistryTree::DeleteKeyIfEmpty(std::string_view path) {
    Node* node = Find(path);
    // The root, and any key that still has values or subkeys, is kept.
    if (node == nullptr || node == m_root.get() || !node->values.empty() || !node->children.empty()) {
        return false;
    }
    return DeleteTree(path);
}

// The limits are checked before FindOrCreate, so a rejected value creates no key. An accepted one
// creates the path's keys as needed.
bool RegistryTree::SetValue(std::string_view path, std::string_view name, RegValue value) {
    if (name.size() > kMaxNameBytes ||
        (value.IsString() && std::get<std::string>(value.data).size() > kMaxValueBytes)) {
        return false;
    }
    Node* node = FindOrCreate(path);
    if (node == nullptr) {
        return false;
    }
    // An existing value keeps the spelling of its name.
    auto it = node->values.find(name);
    if (it == node->values.end()) {
        node->values.emplace(std::string(name), std::move(value));
    } else {
        it->second = std::move(value);
    }
    return true;
}

bool RegistryTree::SetString(std::string_view path, std::string_view name, std::string_view value) {
    return SetValue(path, name, RegValue::String(std::string(value)));
}

bool RegistryTree::SetDword(std::string_view path, std::string_view name, uint32_t value) {
    return SetValue(path, name, RegValue::Dword(value));
}

std::optional<RegValue> RegistryTree::GetValue(std::string_view path, std::string_view name) const {
    const Node* node = Find(path);
    if (node == nullptr) {
        return std::nullopt;
    }
    auto it = node->values.find(name);
    if (it == node->values.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<std::string> RegistryTree::GetString(std::string_view path, std::string_view name) const {
    auto v = GetValue(path, name);
    // A dword stored under the name answers nullopt, the same as a missing value.
    if (!v || !v->IsString()) {
        return std::nullopt;
    }
    return std::get<std::string>(v->data);
}

bool RegistryTree::DeleteValue(std::string_view path, std::string_view name) {
    Node* node = Find(path);
    // Erasing goes through NameLess, so any case spelling of the name removes the value.
    return node != nullptr && node->values.erase(std::string(name)) > 0;
}

std::vector<std::string> RegistryTree::SubKeyNames(std::string_view path) const {
    std::vector<std::string> names;
    if (const Node* node = Find(path)) {
        for (const auto& [key, child] : node->children) {
            // Names come out in NameLess order, which is case-folded byte order, each in the
            // spelling its key was created with.
            names.push_back(child->name);
        }
    }
    return names;
}

std::vector<std::string> RegistryTree::ValueNames(std::string_view path) const {
    std::vector<std::string> names;
    if (const Node* node = Find(path)) {
        for (const auto& [key, value] : node->values) {
            names.push_back(key);
        }
    }
    return names;
}

namespace {

// Visits every key below path depth-first, each key before its own subkeys, in NameLess order; the
// root itself is never visited. Each level finds its path again from the root, and recursion depth
// is bounded by kMaxDepth.
template <class Visit> void Walk(const RegistryTree& tree, const std::string& path, Visit& visit) {
    for (const std::string& child : tree.SubKeyNames(path)) {
        std::string childPath = path.empty() ? child : path + "\\" + child;
        visit(childPath);
        Walk(tree, childPath, visit);
    }
}

} // namespace

// Gives one line per key, followed by one line per value in the form path @ name = "text" or path
// @ name = dword:N. String text is not escaped here, unlike in Serialize.
std::vector<std::string> RegistryTree::Listing() const {
    std::vector<std::string> lines;
    auto visit = [&](const std::string& path) {
        lines.push_back(path);
        for (const std::string& name : ValueNames(path)) {
            // The dereference holds because name came from ValueNames of the same key.
            RegValue v = *GetValue(path, name);
            std::string line = path + " @ " + name + " = ";
            if (v.IsString()) {
                line += "\"" + std::get<std::string>(v.data) + "\"";
            } else {
                line += "dword:" + std::to_string(std::get<uint32_t>(v.data));
            }
            lines.push_back(line);
        }
    };
    Walk(*this, "", visit);
    return lines;
}

namespace {

// The file form's first line. Files of form 1 (written by earlier versions) have no end record; form
// 2 ends with "end N", N the number of key and value records before it, so a file cut short, even
// at a line end, is told from a whole one.
constexpr std::string_view kHeaderForm1 = "# registry 1";
constexpr std::string_view kHeaderForm2 = "# registry 2";
// The end record is this prefix followed by decimal digits only.
constexpr std::string_view kEndRecord = "end ";

} // namespace

// Example: key A holding dword X = 5, with a subkey A\B, gives the lines # registry 2, key "A",
// value "X" dword 5, key "A" "B", and end 3. Each level is quoted separately, so a path of k
// levels yields k quoted names.
std::string RegistryTree::Serialize() const {
    std::string out = std::string(kHeaderForm2) + "\n";
    uint64_t records = 0;
    auto visit = [&](const std::string& path) {
        ++records;
        out += "key";
        size_t start = 0;
        for (;;) {
            size_t end = path.find('\\', start);
            out.push_back(' ');
            // Stored names never contain a backslash, because SplitPath splits on it, so this
            // split gives back exactly the key's levels.
            AppendQuoted(&out, std::string_view(path).substr(
                                   start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
        out.push_back('\n');
        for (const std::string& name : ValueNames(path)) {
            RegValue v = *GetValue(path, name);
            out += "value ";
            AppendQuoted(&out, name);
            if (v.IsString()) {
                out += " sz ";
                AppendQuoted(&out, std::get<std::string>(v.data));
            } else {
                out += " dword " + std::to_string(std::get<uint32_t>(v.data));
            }
            out.push_back('\n');
            ++records;
        }
    };
    Walk(*this, "", visit);
    out += std::string(kEndRecord) + std::to_string(records) + "\n";
    return out;
}

bool RegistryTree::Parse(std::string_view text, RegistryTree* out, std::string* error) {
    RegistryTree tree;
    std::string currentKey;
    bool haveKey = false;
    size_t lineNo = 0;
    uint64_t records = 0;
    bool ended = false;
    auto fail = [&](const char* why) {
        if (error != nullptr) {
            *error = "line " + std::to_string(lineNo) + ": " + why;
        }
        return false;
    };
    // The header names the form; anything else is not a registry file.
    const std::string_view header = text.substr(0, text.find('\n'));
    const bool form2 = header == kHeaderForm2;
    // An empty text fails here, which also keeps text.back() below from reading an empty string.
    if (!form2 && header != kHeaderForm1) {
        lineNo = 1;
        return fail("not a registry file");
    }
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string_view line =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        ++lineNo;
        if (ended) {
            // Any line after the end record fails, even an empty line or a comment.
            return fail("data after the end record");
        }
        // The header, blank lines and comment lines are skipped and are not counted as records.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (form2 && line.rfind(kEndRecord, 0) == 0) {
            std::string_view digits = line.substr(kEndRecord.size());
            // The end record must end with a line end and hold 1 to 19 digits, so stoull cannot
            // overflow. Its number must equal the key and value records read so far. In form 1, a
            // line starting with "end " falls through to unknown line.
            if (end == std::string_view::npos || digits.empty() || digits.size() > 19 ||
                digits.find_first_not_of("0123456789") != std::string_view::npos ||
                std::stoull(std::string(digits)) != records) {
                return fail("bad end record");
            }
            ended = true;
            continue;
        }
        ++records;
        if (line.rfind("key ", 0) == 0) {
            // pos starts at the space after "key", which ReadQuoted skips.
            size_t pos = 3;
            std::string path;
            std::string part;
            size_t depth = 0;
            while (!RestIsBlank(line, pos)) {
                // A part holding a backslash would split into other keys, so it is rejected. Depth
                // is counted here as well as in CreateKey.
                if (!ReadQuoted(line, &pos, &part, kMaxNameBytes) || part.empty() ||
                    part.find('\\') != std::string::npos || ++depth > kMaxDepth) {
                    return fail("bad key");
                }
                path += (path.empty() ? "" : "\\") + part;
            }
            // A key line with no names fails, and a key that already exists is accepted again.
            if (path.empty() || !tree.CreateKey(path)) {
                return fail("bad key");
            }
            // Value lines that follow attach to this key until the next key line.
            currentKey = path;
            haveKey = true;
        } else if (line.rfind("value ", 0) == 0) {
            if (!haveKey) {
                return fail("value before any key");
            }
            size_t pos = 5;
            std::string name;
            if (!ReadQuoted(line, &pos, &name, kMaxNameBytes)) {
                return fail("bad value name");
            }
            // rest begins right after the closing quote of the value name.
            std::string_view rest = line.substr(pos);
            if (rest.rfind(" sz ", 0) == 0) {
                // p points at the space after "sz", which ReadQuoted skips.
                size_t p = 3;
                std::string data;
                if (!ReadQuoted(rest, &p, &data, kMaxValueBytes) || !RestIsBlank(rest, p) ||
                    !tree.SetString(currentKey, name, data)) {
                    return fail("bad string value");
                }
            } else if (rest.rfind(" dword ", 0) == 0) {
                std::string_view digits = rest.substr(7);
                // Allows up to 10 digits, with no sign and no trailing spaces. For example,
                // 4294967296 passes this check but fails the range check below.
                if (digits.empty() || digits.size() > 10 ||
                    digits.find_first_not_of("0123456789") != std::string_view::npos) {
                    return fail("bad number");
                }
                uint64_t v = std::stoull(std::string(digits));
                if (v > UINT32_MAX || !tree.SetDword(currentKey, name, static_cast<uint32_t>(v))) {
                    return fail("bad number");
                }
            } else {
                return fail("unknown value type");
            }
        } else {
            return fail("unknown line");
        }
    }
    // Form 2 is whole only with its end record. Form 1 has none: it is taken when every line is whole
    // (the file ends with a line end); a file of that form cut at a line end cannot be told apart.
    if (form2 ? !ended : text.back() != '\n') {
        return fail("the file ends early");
    }
    *out = std::move(tree);
    return true;
}
