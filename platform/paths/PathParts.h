// Path helpers on native POSIX paths ('/' separators). A folder "with its trailing separator" ends
// in '/'; a card root is the card's mount point with a trailing '/'.
#pragma once

#include "SystemRoots.h"

#include <string>

// The text before the last '/'; the whole text when there is none.
std::string GetFolderPart(const std::string& path);

// Trailing '/' are removed first; then the text after the last '/', or the whole text.
std::string LastPathComponent(const std::string& path);

// The name in the folder: folder + '/' + name, with one '/' between them whether or not the folder
// ends with one ("" and "/" both give "/name").
std::string JoinPath(const std::string& folder, const std::string& name);

// The path up to and including its last '/'; unchanged when it has none.
void RemoveFileName(std::string& out, const std::string& path);

// False when the text holds any of the characters " * / < > ? | (names typed by the user).
bool IsValidFileName(const std::string& text);

// True when the path is absolute, lies on a local disk (not a network, memory or kernel file system of
// the mount table) and has none of the characters " * < > ? | in it. Used to check a capture folder.
bool IsPathOnDisk(const std::string& path, const SystemRoots& roots = {});

// Why CreateDirectories failed: the folder on the way that could not be made, and the reason.
struct FolderProblem {
    std::string part;
    bool notAFolder = false; // something other than a folder has its name
    int error = 0;           // else the errno of its creation
};
// Creates the folder and every missing parent with the mode (less the umask). True when the folder
// exists afterwards. Stops at the first folder on the way that is not there afterwards, which problem
// (when given) names.
bool CreateDirectories(const std::string& path, FolderProblem* problem = nullptr, unsigned mode = 0777);
// The user's text for it: "Cannot create the folder PART: " and the system's reason, or, for something
// else in the way, "Cannot create the folder FOLDER: PART is a file, not a folder".
std::string FolderCreationErrorText(const std::string& folder, const FolderProblem& problem);

// Why no file can be made in the folder, as found by making one there: 0 when one can be made (it is
// removed again at once), else the errno of the attempt (EACCES: another user's folder; EROFS: a
// read-only mount; ENOENT: no such folder).
int FileCreationError(const std::string& folder);
// The user's text for it: "Cannot create a file in FOLDER: " and the system's reason.
std::string FileCreationErrorText(const std::string& folder, int error);

// Creates the folder before every '/' of the path, so the last component is created only when the
// path ends with '/': "/media/card/vorlanth/" creates /media/card/vorlanth, "/home/u/Talvorix/capture"
// stops at /home/u/Talvorix. Any length. True when every folder named this way exists afterwards.
bool CreatePathFolders(const std::string& path);

// The running program's full path, its folder with a trailing '/', and its folder without one.
std::string GetModulePath();
void GetModuleFolder(std::string& out);
std::string GetProgramFolderPath();

// The user's home folder (HOME, else the password database), without a trailing '/'.
std::string GetHomeFolder();

// The viewer's state folder: Talvorix in $XDG_STATE_HOME when that is an absolute path, else in
// ~/.local/state; without a trailing '/'.
std::string GetStateFolder();

// The default capture folder: Talvorix/capture in the user's home folder.
void GetDefaultCaptureFolder(std::string& out);
