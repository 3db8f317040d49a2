#include "StartupText.h"

#include "viewer_res_resources.h"
#include "platform/ini/IniDocument.h"
#include "viewer/recording/Captions.h"

#include <string_view>

std::string LoadStartupCaption(const std::string& key) {
    std::string text = LoadCaption(key);
    if (text != "N/A") {
        return text;
    }
    const auto table = viewer_res::Resource(kLanguageTableName);
    const IniDocument builtIn =
        IniDocument::FromBytes(std::string_view(reinterpret_cast<const char*>(table.data()), table.size()));
    return builtIn.Find(kStringTableSection, key).value_or(text);
}
