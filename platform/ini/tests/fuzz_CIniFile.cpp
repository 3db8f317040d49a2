// Feeds arbitrary bytes to the INI reader and writer: parse, look up, change one key, parse again.
#include "platform/ini/IniDocument.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    IniDocument doc = IniDocument::FromBytes(bytes);
    (void)doc.Find("SYSTEM", "MODEL");
    (void)doc.Find("STRINGTABLE", "IDS_CAPTION_OK");
    doc.Set("SYSTEM", "MODEL", " Q27");
    const IniDocument again = IniDocument::FromBytes(doc.ToBytes());
    // The value just written is the one read back.
    const auto value = again.Find("SYSTEM", "MODEL");
    if (!value || *value != "Q27")
        std::abort();
    return 0;
}
