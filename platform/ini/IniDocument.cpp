#include "IniDocument.h"

#include "platform/paths/TextConversion.h"

#include <algorithm>

namespace {

constexpr std::string_view kUtf16Bom = "\xFF\xFE";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// The section name of a header line "[name]" (anything after the ']' is ignored), or nothing. A
// line that opens a bracket and never closes it is no header: it must not end the section it stands in.
std::optional<std::string_view> SectionName(std::string_view text) {
    const std::string_view t = Trim(text);
    if (t.empty() || t.front() != '[')
        return std::nullopt;
    const auto close = t.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return Trim(t.substr(1, close - 1));
}

// A key line: the key before the first '=' and the value after it. A line without '=' (a bare word)
// names a key and gives it no value: the first line of a key is the one that counts, as for the
// platform's own reader, so a bare line hides a later "key=value" and reads as the caller's default
// (never as an empty value), and a write replaces that line: every reader then finds what was written.
struct KeyLine {
    std::string_view key;
    std::optional<std::string_view> value;
};
KeyLine SplitKeyLine(std::string_view text) {
    const auto eq = text.find('=');
    if (eq == std::string_view::npos)
        return KeyLine{Trim(text), std::nullopt};
    return KeyLine{Trim(text.substr(0, eq)), Trim(text.substr(eq + 1))};
}

std::string_view Unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

} // namespace

IniDocument IniDocument::FromBytes(std::string_view bytes) {
    IniDocument doc;
    if (bytes.substr(0, 2) == kUtf16Bom) {
        doc.m_encoding = Encoding::Utf16Le;
        doc.m_bom = kUtf16Bom;
    } else if (bytes.substr(0, 3) == kUtf8Bom) {
        doc.m_encoding = Encoding::Utf8Bom;
        doc.m_bom = kUtf8Bom;
    }
    bytes.remove_prefix(doc.m_bom.size());
    // A dangling half of a UTF-16 unit is not text; dropping it keeps every later unit aligned.
    if (doc.m_encoding == Encoding::Utf16Le && bytes.size() % 2 != 0)
        bytes.remove_suffix(1);

    size_t crlf = 0;
    size_t lf = 0;
    if (doc.m_encoding == Encoding::Utf16Le) {
        size_t start = 0;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            if (bytes[i] == '\n' && bytes[i + 1] == '\0') {
                Line line;
                line.raw = bytes.substr(start, i + 2 - start);
                std::string_view content = bytes.substr(start, i - start);
                if (content.size() >= 2 && content[content.size() - 2] == '\r' && content.back() == '\0') {
                    content.remove_suffix(2);
                    ++crlf;
                } else {
                    ++lf;
                }
                line.text = textconv::Utf16LeToUtf8(content);
                line.hasEol = true;
                doc.m_lines.push_back(std::move(line));
                start = i + 2;
            }
        }
        if (start < bytes.size()) {
            Line line;
            line.raw = bytes.substr(start);
            line.text = textconv::Utf16LeToUtf8(line.raw);
            doc.m_lines.push_back(std::move(line));
        }
    } else {
        size_t start = 0;
        while (start < bytes.size()) {
            const auto nl = bytes.find('\n', start);
            Line line;
            if (nl == std::string_view::npos) {
                line.raw = bytes.substr(start);
                line.text = line.raw;
                start = bytes.size();
            } else {
                line.raw = bytes.substr(start, nl + 1 - start);
                std::string_view content = bytes.substr(start, nl - start);
                if (!content.empty() && content.back() == '\r') {
                    content.remove_suffix(1);
                    ++crlf;
                } else {
                    ++lf;
                }
                line.text = content;
                line.hasEol = true;
                start = nl + 1;
            }
            doc.m_lines.push_back(std::move(line));
        }
    }
    // The language table is written with CR LF; new files and the recorder's files use LF.
    doc.m_eol = crlf > lf ? "\r\n" : "\n";
    return doc;
}

std::optional<size_t> IniDocument::FindSection(std::string_view section) const {
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const auto name = SectionName(m_lines[i].text);
        if (name && EqualNoCase(*name, section))
            return i;
    }
    return std::nullopt;
}

// The index after the section's last line (the next header or the end of the file).
size_t IniDocument::SectionEnd(size_t sectionLine) const {
    size_t i = sectionLine + 1;
    while (i < m_lines.size() && !SectionName(m_lines[i].text))
        ++i;
    return i;
}

std::optional<std::string> IniDocument::Find(std::string_view section, std::string_view key) const {
    const auto start = FindSection(section);
    if (!start)
        return std::nullopt;
    const size_t end = SectionEnd(*start);
    for (size_t i = *start + 1; i < end; ++i) {
        if (Trim(m_lines[i].text).empty())
            continue;
        const KeyLine kl = SplitKeyLine(m_lines[i].text);
        if (EqualNoCase(kl.key, key)) {
            if (!kl.value)
                return std::nullopt;
            return std::string(Unquote(*kl.value));
        }
    }
    return std::nullopt;
}

std::string IniDocument::Encode(std::string_view text) const {
    return m_encoding == Encoding::Utf16Le ? textconv::Utf8ToUtf16Le(text) : std::string(text);
}

IniDocument::Line IniDocument::MakeLine(std::string_view text) const {
    Line line;
    line.text = text;
    line.raw = Encode(std::string(text) + m_eol);
    line.hasEol = true;
    return line;
}

void IniDocument::EnsureEol(Line& line) const {
    if (!line.hasEol) {
        line.raw += Encode(m_eol);
        line.hasEol = true;
    }
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
    std::string oneLine(value);
    std::replace_if(
        oneLine.begin(), oneLine.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    const std::string text = std::string(key) + "=" + oneLine;

    const auto start = FindSection(section);
    if (!start) {
        if (!m_lines.empty())
            EnsureEol(m_lines.back());
        std::string header = "[";
        header.append(section).append("]");
        m_lines.push_back(MakeLine(header));
        m_lines.push_back(MakeLine(text));
        return;
    }
    const size_t end = SectionEnd(*start);
    size_t lastContent = *start;
    for (size_t i = *start + 1; i < end; ++i) {
        if (Trim(m_lines[i].text).empty())
            continue;
        lastContent = i;
        if (EqualNoCase(SplitKeyLine(m_lines[i].text).key, key)) {
            Line& line = m_lines[i];
            const bool hadEol = line.hasEol;
            // Keep the line's own line end.
            std::string eol;
            if (hadEol) {
                const bool crlf =
                    m_encoding == Encoding::Utf16Le
                        ? line.raw.size() >= 4 && line.raw.compare(line.raw.size() - 4, 2, "\r\0", 2) == 0
                        : line.raw.size() >= 2 && line.raw[line.raw.size() - 2] == '\r';
                eol = crlf ? "\r\n" : "\n";
            }
            line.text = text;
            line.raw = Encode(text + eol);
            return;
        }
    }
    EnsureEol(m_lines[lastContent]);
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(lastContent + 1), MakeLine(text));
}

std::string IniDocument::ToBytes() const {
    std::string out = m_bom;
    for (const Line& line : m_lines)
        out += line.raw;
    return out;
}
