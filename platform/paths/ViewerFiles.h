// Where the viewer keeps its own files. They lie in the program folder wherever this user may write
// them there (a copy run from the user's own folder, a build tree). An installed copy's folder is not
// the user's: the map page, the language table and the logo then live in the user's data folder, and
// the settings file Talvorix_config.ini in the user's configuration folder, so no user's settings
// decide where another user's captures go. No Qt; the video control library uses it for its logo.
#pragma once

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

// The program folder's copy of a file as this user sees it.
struct ProgramCopy {
    bool present = false;        // something of that name is there
    bool regular = false;        // a regular file
    bool ownedByUser = false;    // owned by this user
    bool writable = false;       // this user may write it; for a missing file: may create it in the folder
    bool folderWritable = false; // this user may make files in the folder (a settings file is
                                 // replaced through a new file beside it)
};
ProgramCopy LookAtProgramCopy(const std::string& programFolder, const std::string& name);

enum class FileHome { ProgramFolder, UserFolder };

// The map page, the language table and the logo: the program folder while this user may write the
// file there; the same bytes serve every user, so whose copy it is does not matter.
FileHome DataFileHome(const ProgramCopy& copy);
// The settings file: the program folder's copy only when it is this user's own and writable in a
// folder this user may write, or when it is missing from such a folder (start-up then makes it, as
// this user's).
FileHome ConfigFileHome(const ProgramCopy& copy);

// Makes the folder and its missing parents for this user alone (mode 0700, as XDG asks); true when
// it exists afterwards.
bool MakeUserFolder(const std::string& folder);

// The full path of one of the viewer's data files (map.html, the language table, LOGO_1.bmp) by the
// rule above.
std::string ViewerDataFile(const ViewerFolders& folders, const std::string& name);
std::string ViewerDataFile(const std::string& name);

// The settings file every reader and writer of the viewer's own settings uses. When that is the
// user's copy and it does not exist yet, its folder is made and the copy is seeded from the program
// folder's copy when that can be read (the same sections and keys); otherwise it is left to be made
// by its first writer.
std::string ViewerConfigFile(const ViewerFolders& folders);
std::string ViewerConfigFile();
