/*
 * A caption that falls back to the built-in copy when the table answers "N/A".
 */
#include "StartupText.h"

#include "viewer/recording/Captions.h"

std::string LoadStartupCaption(const std::string& key) {
    std::string text = LoadCaption(key);
    if (text != "N/A") {
        return text;
    }
    return BuiltInCaption(key).value_or(text);
}
