// Where the viewer keeps its own files. The program folder's copy of a file is the viewer's own only
// when the folder and the file belong to this user or to root and neither their group nor others may
// write either of them; otherwise nobody else may be able to change what this user's viewer writes,
// loads or reads, so the file lives in the user's folders: the map page, the language table and the
// logo in the user's data folder, the settings file Talvorix_config.ini in the user's configuration
// folder. A user's new settings file starts from the program's built-in one: nothing in it comes from
// a file this user does not own, so no user's settings decide where another user's captures go.
// No Qt; the video control library uses it for its logo.
#pragma once

#include "PathParts.h"

#include <string>

inline constexpr const char* kViewerConfigName = "Talvorix_config.ini";

// The folders one process works with, each with its trailing '/'.
struct ViewerFolders {
    std::string program;    // the program's own folder
    std::string userData;   // $XDG_DATA_HOME/Talvorix/, else ~/.local/share/Talvorix/
    std::string userConfig; // $XDG_CONFIG_HOME/Talvorix/, else ~/.config/Talvorix/

    // The running program's folder and this user's folders from the environment (a relative XDG
    // folder is ignored, as the XDG rules ask).
    static ViewerFolders OfThisProcess();
};

// The program folder's copy of a file as this user sees it. The name itself is judged, never what a
// link there points at.
struct ProgramCopy {
    bool present = false;        // something of that name is there (or a non-folder on its way)
    bool regular = false;        // a regular file (a link is none)
    bool ownedByUser = false;    // owned by this user
    bool writable = false;       // this user may write it; for a missing file: may create it in the folder
    bool folderWritable = false; // this user may make files in the folder (a settings file is
                                 // replaced through a new file beside it)
    bool othersMayWrite = false; // the program folder, a folder on the way or the file belongs to a
                                 // user other than this one and root, or its group or others may write it
    bool link = false;           // what is there (or on its way) is a link
};
// name may lie below the program folder ("leaflet/leaflet.css"): each folder on its way is judged too.
ProgramCopy LookAtProgramCopy(const std::string& programFolder, const std::string& name);

enum class FileHome { ProgramFolder, UserFolder };

// Why the program folder's copy of a file is not the viewer's own: none, or any of these together.
enum ProgramCopyProblem : unsigned {
    kCopyIsLink = 1u << 0,          // a link in the file's place, or on its way
    kCopyIsNotAFile = 1u << 1,      // something else that is no regular file (a folder, a pipe)
    kOthersMayChangeCopy = 1u << 2, // another user, or the group or others, may change it there
    kCopyIsAnotherUsers = 1u << 3,  // the settings file is there, but not this user's own
    kCopyNotWritable = 1u << 4,     // this user may not write it there (or make it, or replace it)
};

// The map page, the language table and the logo: the program folder while this user may write the
// file there and nobody else may change it (the same bytes serve every user, so this user's copy and
// root's are alike).
unsigned DataFileProblems(const ProgramCopy& copy);
FileHome DataFileHome(const ProgramCopy& copy);
// The settings file: the program folder's copy only when it is this user's own and writable in a
// folder this user may write and nobody else may change, or when it is missing from such a folder
// (start-up then makes it, as this user's).
unsigned ConfigFileProblems(const ProgramCopy& copy);
FileHome ConfigFileHome(const ProgramCopy& copy);

// Makes the folder and its missing parents for this user alone (mode 0700, as XDG asks); true when
// it exists afterwards. Stops at the first folder on the way that is not there afterwards, which
// problem (when given) names.
bool MakeUserFolder(const std::string& folder, FolderProblem* problem = nullptr);

// The full path of one of the viewer's data files (map.html, the language table, LOGO_1.bmp) by the
// rule above; problems (when given) gets why the program folder's copy was not taken.
std::string ViewerDataFile(const ViewerFolders& folders, const std::string& name, unsigned* problems = nullptr);
std::string ViewerDataFile(const std::string& name);

// The settings file every reader and writer of the viewer's own settings uses. Only chosen: nothing is
// made or read here. A missing file is made by start-up from the program's built-in settings file.
std::string ViewerConfigFile(const ViewerFolders& folders, unsigned* problems = nullptr);
std::string ViewerConfigFile();
