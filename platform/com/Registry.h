#pragma once

#include "HResult.h"
#include "RegistryTree.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// The registry of class registrations, stored as one file per view in a folder of the user's data:
// $OSTRAKEL_REGISTRY_DIR when set, else $XDG_DATA_HOME/ostrakel/registry, else
// ~/.local/share/ostrakel/registry. The machine view stands for the shared class registrations, the
// user view for the current user's own; lookups see the user view over the machine view. Neither
// needs root: both files belong to the user who runs the program.
//
// Every change is a read-modify-write under an exclusive lock of the folder's lock file, and the
// new file replaces the old one atomically (written beside it, synced, renamed), so concurrent
// processes and a crash mid-write never leave a half-written registry. A file that was read and found
// damaged (not a registry file, a malformed record, cut short) is moved aside to a name of its own
// ("<file>.bad", then "<file>.bad.2", ...) before the view starts anew, so no saved copy is ever
// overwritten. A file that cannot be opened or read at all (no permission, too many open files,
// not a regular file) is left alone: the read or edit answers an error and writes nothing.
class Registry {
public:
    enum class View { Machine, User };

    static std::filesystem::path Folder();
    static std::filesystem::path FileOf(View view);

    // The view as stored now: S_OK (an empty tree when it has no file yet), E_BADDB when the file is
    // damaged, or the failure to open or read it. *out is changed only on S_OK.
    static HRESULT TryRead(View view, RegistryTree* out);
    // The same, with an empty tree for a damaged or unreadable file.
    static RegistryTree Read(View view);
    // Applies edit to the stored view and writes it back when edit succeeds. Answers edit's result,
    // or a failure when the file cannot be opened or read, or the folder or file cannot be written
    // (nothing is written then).
    static HRESULT Edit(View view, const std::function<HRESULT(RegistryTree&)>& edit);

    // Where an edit reports a file it moved aside or could not read (one line, without its end);
    // standard error unless set. Null restores that.
    using Reporter = void (*)(const std::string& message);
    static void SetReporter(Reporter reporter);

    // A string value looked up in the user view, then in the machine view.
    static std::optional<std::string> LookupString(const std::string& keyPath, const std::string& valueName);
};
