// The viewer's small GUI services: message boxes captioned "Talvorix" whose OK and Cancel buttons
// carry the language table's captions, a short message pump, and the folder browser that remembers
// its folder. UI thread only.
#pragma once

#include "MessageBoxTypes.h"

#include <functional>
#include <string>

class QWidget;

// The window and message-box caption.
inline constexpr const char* kProgramCaption = "Talvorix";

// Shows a modal message box (no owner) with the text and the MB_* type; returns the ID* of the button
// pressed. OK is captioned by the lookup's IDS_CAPTION_OK and Cancel by its IDS_CAPTION_CANCEL (see
// SetButtonCaptions); Yes, No, Retry keep the toolkit's captions.
int ShowMessage(const std::string& text, unsigned type);
// The same box with an owner window.
int ShowMessage(QWidget* owner, const std::string& text, unsigned type);

// Where the boxes' OK and Cancel captions come from: the viewer hands in its language-table lookup
// once at start-up (the platform layer knows no language table). Until then, or with an empty lookup,
// the toolkit's own captions show. UI thread only.
using CaptionLookup = std::function<std::string(const std::string& key)>;
void SetButtonCaptions(CaptionLookup lookup);

// For tests only: while a hook is set, ShowMessage hands every box to it instead of showing one, and
// returns what the hook answers (an ID* value). An empty hook restores the boxes. UI thread only.
using MessageBoxHook = std::function<int(QWidget* owner, const std::string& text, unsigned type)>;
void SetMessageBoxHook(MessageBoxHook hook);

// The same for tests that only need the text and type: an adapter over the hook above.
using MessageBoxAnswer = std::function<int(const std::string& text, unsigned type)>;
void SetMessageBoxAnswer(MessageBoxAnswer answer);

// Lets pending events through for up to 10 ms, input events left out, so that a progress dialog can
// paint before long work starts on the UI thread.
void PumpMessages(QWidget* window);

// Shows the folder browser with the title, starting in the folder remembered in Talvorix_config.ini
// (GENERAL/OPENFOLDERPATH in the viewer's settings file, ViewerConfigFile), or in the current folder
// when none is remembered.
// When a folder is chosen, path is set to it, the folder is remembered and the result is true; on
// cancel path is empty and the result is false.
bool BrowseFolder(std::string& path, const std::string& title, QWidget* owner);
