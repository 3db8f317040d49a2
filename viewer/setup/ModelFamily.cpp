#include "ModelFamily.h"

#include <algorithm>
#include <string>

namespace {

// ASCII case folding: the markers are ASCII, and a model name from the card may hold anything.
std::string Folded(std::string_view text, bool upper) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [upper](char c) {
        if (upper && c >= 'a' && c <= 'z')
            return static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z')
            return static_cast<char>(c - 'A' + 'a');
        return c;
    });
    return out;
}

} // namespace

ModelFamily ModelFamilyOf(std::string_view model) {
    return Folded(model, false).find("q27") != std::string::npos ? ModelFamily::Compact : ModelFamily::Full;
}

bool IsFullHdModel(std::string_view model) {
    return Folded(model, true).find("PELVARN-PX") != std::string::npos;
}
