/*
 * Checks the caption table embedded as a resource: it is UTF-16LE with a byte-order mark and a
 * STRINGTABLE section, and it holds every IDS_ or IDC_ key written as a string literal in the
 * viewer and platform sources. LoadCaption is then driven through a copy of the table written
 * beside the program. The file is read again on each lookup, built-in texts are used when it is
 * gone, and "N/A" is returned for keys found nowhere. GetIniFile hands out one shared object bound
 * to the first path it was given.
 */
#include "viewer_res_resources.h"
#include "platform/ini/IniDocument.h"
#include "platform/paths/PathParts.h"
#include "platform/paths/TextConversion.h"
#include "viewer/recording/Captions.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The resource bytes are copied as they are, so the string is still UTF-16LE with its mark.
std::string EmbeddedTable() {
    const auto bytes = viewer_res::Resource(kLanguageTableName);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Every caption key named in the program's sources (tests left out).
std::set<std::string> KeysUsedByTheCode() {
    // A set, so a key used in many files is checked once.
    std::set<std::string> keys;
    for (const char* top : {"viewer", "platform"}) {
        const fs::path root = fs::path(OSTRAKEL_SOURCE_DIR) / top;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
             ++it) {
            // Skipping tests folders keeps test-only keys such as IDS_NO_SUCH_KEY from being
            // required in the table.
            if (it->is_directory() && it->path().filename() == "tests") {
                it.disable_recursion_pending();
                continue;
            }
            const auto ext = it->path().extension();
            if (!it->is_regular_file() || (ext != ".cpp" && ext != ".h"))
                continue;
            std::ifstream in(it->path());
            std::stringstream text;
            text << in.rdbuf();
            const std::string source = text.str();
            // String literals "IDS_..." and "IDC_..." made of upper-case letters, digits and '_'.
            for (size_t pos = source.find("\"ID"); pos != std::string::npos;
                 pos = source.find("\"ID", pos + 1)) {
                const size_t begin = pos + 1;
                if (source.compare(begin, 4, "IDS_") != 0 && source.compare(begin, 4, "IDC_") != 0)
                    continue;
                size_t end = begin + 4;
                // A key counts only if its run of upper-case letters, digits and '_' ends at the
                // closing quote. "IDS_CAPTION_OK" is kept, while a literal such as "IDS_X %d" is
                // skipped.
                while (end < source.size() &&
                       (std::isupper(static_cast<unsigned char>(source[end])) ||
                        std::isdigit(static_cast<unsigned char>(source[end])) || source[end] == '_'))
                    ++end;
                if (end < source.size() && source[end] == '"')
                    keys.insert(source.substr(begin, end - begin));
            }
        }
    }
    return keys;
}

TEST(Captions, TheLanguageTableHasTheRecordedFormat) {
    const std::string table = EmbeddedTable();
    // More than two bytes are needed for the byte-order mark plus content.
    ASSERT_GT(table.size(), 2u);
    EXPECT_EQ(table.substr(0, 2), "\xFF\xFE");
    // 64 bytes are 32 UTF-16 units, enough to hold the section header and the start of the first
    // key.
    const std::string head = textconv::Utf16LeToUtf8(table.substr(2, 64));
    EXPECT_EQ(head.rfind("[STRINGTABLE]\r\nIDS_", 0), 0u) << head;
    const IniDocument doc = IniDocument::FromBytes(table);
    EXPECT_EQ(doc.GetEncoding(), IniDocument::Encoding::Utf16Le);
    EXPECT_EQ(doc.Find(kStringTableSection, "IDS_CAPTION_OK"), "OK");
    EXPECT_EQ(doc.Find(kStringTableSection, "IDS_CAPTION_CANCEL"), "CANCEL");
    // A key present with an empty value gives "", not a missing result.
    EXPECT_EQ(doc.Find(kStringTableSection, "IDS_WIFI_TIMEOUT_AFTER"), "");
}

TEST(Captions, EveryKeyTheCodeLooksUpIsInTheTable) {
    const IniDocument doc = IniDocument::FromBytes(EmbeddedTable());
    const auto keys = KeysUsedByTheCode();
    EXPECT_TRUE(keys.count("IDS_CAPTION_OK")); // the message box looks these up
    for (const std::string& key : keys)
        EXPECT_TRUE(doc.Find(kStringTableSection, key).has_value())
            << key << " is missing from the language table";
}

TEST(Captions, LoadCaptionReadsTheTableBesideTheProgram) {
    std::string folder;
    GetModuleFolder(folder);
    const std::string path = folder + kLanguageTableName;
    {
        std::ofstream out(path, std::ios::binary);
        const std::string table = EmbeddedTable();
        out.write(table.data(), static_cast<std::streamsize>(table.size()));
    }
    const std::pair<std::string, std::string> cases[] = {
        {"IDS_CAPTION_OK", "OK"},
        {"IDS_CAPTION_LIST_TIME", "Time"},
        {"IDS_WIFI_SUCCESS",
         "Register the new password after deleting the MAC address of existing car video recorder on the "
         "application. "},
        {"IDS_WIFI_TIMEOUT_AFTER", ""},
        {"IDS_NO_SUCH_KEY", "N/A"},
    };
    for (const auto& [key, text] : cases)
        EXPECT_EQ(LoadCaption(key), text) << key;

    // The shared object keeps the first path.
    EXPECT_EQ(&GetIniFile("/elsewhere/other.ini"), &GetIniFile(path));
    EXPECT_EQ(GetIniFile("/elsewhere/other.ini").Path(), path);
    // Nothing cached: the file is read at each lookup.
    {
        // The rewrite is 8-bit text with no byte-order mark and a quoted value; the expected
        // "Okay" shows the quotes are not part of the caption.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "[STRINGTABLE]\r\nIDS_CAPTION_OK = \"Okay\"\r\n";
    }
    EXPECT_EQ(LoadCaption("IDS_CAPTION_OK"), "Okay");
    EXPECT_EQ(LoadCaption("IDS_CAPTION_CANCEL"), "N/A"); // a table that lacks the key
    // No table to read at all (no folder could take it): the program's own texts, never "N/A".
    fs::remove(path);
    EXPECT_EQ(LoadCaption("IDS_CAPTION_OK"), "OK");
    EXPECT_EQ(LoadCaption("IDS_CAPTION_LIST_TIME"), "Time");
    EXPECT_EQ(LoadCaption("IDS_NO_SUCH_KEY"), "N/A");
}

} // namespace
