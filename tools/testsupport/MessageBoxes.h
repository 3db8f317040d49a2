// Message boxes of the viewer's dialogs answered by a test: every box is answered with `answer` (OK
// unless told otherwise) and what it asked is kept, while an object of this class lives.
#pragma once

#include "platform/qt/ViewerDialogs.h"

#include <string>
#include <vector>

namespace testsupport {

class MessageBoxes {
public:
    MessageBoxes() {
        SetMessageBoxAnswer([this](const std::string& text, unsigned type) {
            seen.push_back({text, type});
            return answer;
        });
    }
    ~MessageBoxes() { SetMessageBoxAnswer({}); }
    MessageBoxes(const MessageBoxes&) = delete;
    MessageBoxes& operator=(const MessageBoxes&) = delete;

    struct Box {
        std::string text;
        unsigned type;
    };
    std::vector<Box> seen;
    int answer = IDOK;
};

} // namespace testsupport
