#pragma once

#include "CardIdentity.h"
#include "CardSettings.h"
#include "KeptSettingsStore.h"

#include <optional>
#include <string>
#include <vector>

// Which settings file goes back onto a card after its format, decided in one place from what was
// found before the card is touched: the card's first sector and size, its own settings file, and the
// copies in the keep folder, each read. Choose reads and writes nothing; the format job carries the
// plan out under the keep folder's lock, and undoes it whole when the card is not written after all.
// No Qt; any thread.
//
// The rules, the newest copy first:
// - a copy whose record names the serial in the card's first sector (one only a format of the viewer
//   wrote, for a copy whose write-back was never verified) goes back, whatever the card's file is
//   then: that write-back's debris (cut short, bytes lost, unreadable), or, when it reads whole and is
//   no such debris, a file the recorder may have written since, which is kept beside the copy. Only a
//   card's own file equal to the copy says the write-back went through;
// - otherwise the card's own readable file goes back, and copies of it kept earlier are superseded:
//   the first is taken over as the job's copy, the others go;
// - otherwise the default file.
// A copy another running job holds is never passed over where it would go back or be superseded: the
// plan refuses, naming it, and the user formats again once that job has ended.
struct SettingsPlan {
    struct ListedCopy {
        KeptCopy copy;
        bool read = false; // bytes holds the copy whole
        std::vector<unsigned char> bytes;
        std::string error; // why it could not be read, naming it
    };
    // What was found, before anything is written.
    struct Snapshot {
        std::string device;             // where the card is: for messages and the records of new copies
        CardIdentity card;              // its size and what its first sector says
        CardSettings own;               // its own settings file (never Stopped: the job ends before it plans)
        std::vector<ListedCopy> copies; // the keep folder's copies, newest first, as List gives them
    };

    enum class Source {
        Own,            // the card's own settings file
        Copy,           // the copy kept for this card when an earlier format did not put it back
        CutShortCopy,   // the same, over a file an earlier write-back left cut short
        UnfinishedCopy, // the same, over a file an earlier write-back left unreadable or with bytes lost
        Default,        // the default settings file: the card had none of its own and no copy names it
    };
    enum class Refusal {
        None,
        OwnUnreadable,  // the card's file cannot be read whole, and no copy names the card
        CopyUnreadable, // the copy that would go back cannot be read
        CopyHeld,       // another running job holds a copy that would go back or be superseded
    };

    Refusal refusal = Refusal::None;
    std::string reason; // for a refusal: why, naming the card's file or the copy

    Source source = Source::Default;
    // What goes back: the card's own file or the copy's bytes; empty for the default file, which the
    // job brings itself.
    std::vector<unsigned char> settings;
    // The copy that holds `settings` through the format (none for the default file), its record as the
    // keep writes it but for the serial the job chooses then: a copy an earlier format kept when
    // `adopted` is set, otherwise a new one (no path yet).
    KeptCopy copy;
    // That earlier copy's record as it was, which the undo puts back.
    std::optional<KeptCopy> adopted;
    // Further copies of the card's own file, superseded by it: they go.
    std::vector<KeptCopy> removed;
    // The card's own file, kept beside `copy` because it reads whole, differs from it and is no debris of
    // its write-back: a copy that holds it already, or a new one to make (no path yet).
    std::optional<KeptCopy> cardFile;

    bool Refused() const { return refusal != Refusal::None; }

    static SettingsPlan Choose(const Snapshot& snapshot);
};
