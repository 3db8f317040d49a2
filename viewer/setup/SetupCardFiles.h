#pragma once

#include <span>
#include <string>
#include <string_view>

// The setup dialog's work on the card that needs no window: which built-in default settings file
// belongs to a recorder model, and writing one to the card. (The dialog's window and pages sit on top
// of this and call it.)
class SetupCardFiles {
public:
    // The general default file: written for the first model, for a card without a setup folder at OK,
    // and by the card formatter when the card had no settings file.
    static constexpr int kGeneralDefaultResource = 335;

    // The default file of a model chooser item: 1623 to 1626 for items 1 to 4, 335 for any other.
    static int DefaultSetupResource(int modelIndex);

    // <card root>/setup/setup.ini; the card root is a mount point, with or without its trailing '/'.
    static std::string SetupFilePath(const std::string& cardRoot);

    // Creates the folder "setup" below the card root and writes the model's default file over the
    // settings file (posix::ReplaceFileAt: a failed write leaves the old file whole; a full card has it
    // rewritten in place). False when it could not be written whole and synced (a write-protected
    // card, a full one without room for the new bytes, a read-only settings file, a missing card
    // root, or a "setup" or "setup.ini" that is a symbolic link, which is never followed); the caller
    // tells the user.
    static bool WriteDefaultSetupFile(const std::string& cardRoot, int modelIndex);

    // The same for a resource given by number.
    static bool WriteSetupResource(const std::string& cardRoot, int resourceId);

    // Why the settings file takes no write, found after a write failed by retracing its steps with the
    // calls it makes, as the user's text: "Cannot write FILE: " and the reason of the first that fails
    // now (the card root, the "setup" folder, a read-only file, a folder that takes no new file) as the
    // system gives it, or the link in the way that is never followed; "Cannot write FILE" alone when
    // none fails now.
    static std::string SetupFileWriteErrorText(const std::string& cardRoot);

    // Whether the folder is a recorder card's root: it holds an entry named "vorlanth". Setup edits
    // nothing on any other volume (an ordinary disk whose root a single opened file named).
    static bool IsRecorderCardRoot(const std::string& cardRoot);

    // Whether <card root>/setup/setup.ini exists (also when it is a link, which is never read).
    static bool HasSetupFile(const std::string& cardRoot);
    // Whether the card root holds a "setup" entry.
    static bool HasSetupFolder(const std::string& cardRoot);

    // Creates or replaces the file of that name at the card root with the bytes, synced, as
    // posix::ReplaceFileAt does; a link in its place is never followed. False when any step failed.
    static bool WriteCardRootFile(const std::string& cardRoot, const char* name, std::string_view bytes);

private:
    static bool WriteSetupBytes(const std::string& cardRoot, std::span<const unsigned char> bytes);
};
