// The rules of the program's start that need no window: which start mode the
// command line selects, where the program and its language files are, the
// command line with absolute paths, the shell hook of scripts and the name under
// which a crashed session's scene is kept.
#pragma once

#include "core/base/xstring.h"

#include <string>
#include <vector>

// True when there is a first argument (argc above 1) and it ends in ".xml", ".qzx"
// or ".3ds", compared byte for byte: "scene.XML" is a script, ".xml" a scene.
bool IsSceneFileArgument(int argc, const char* const* argv);

// The text before the last '/' or '\'; empty when there is none.
x::string GetPathFolder(const x::string& path);

// folder + "/Language/" + language + ".txt"
x::string LanguageFilePath(const x::string& folder, const x::string& language);

// The folder of the running executable, read from /proc/self/exe (argv[0] is empty
// or a bare name when the program was found through PATH); empty when unknown.
std::string ExecutableFolder();

// The process's current directory; empty when it cannot be read.
std::string CurrentDirectory();

// The path as it is when absolute or empty, else joined to the directory.
std::string AbsolutePath(const std::string& path, const std::string& directory);

// The command line the program keeps: the program name, then the arguments, with
// the scene or script file (the first argument) and, after "-o", the output file
// made absolute against the directory the program was started from, because the
// main window later moves the current directory to the program's folder.
std::vector<std::string> AbsoluteCommandLine(int argc, const char* const* argv, const std::string& directory);

// The folder the first file dialog starts in: the one the program was started
// from; when that is the program's own folder (a bare start in the build tree,
// whose folder holds nothing to open), the examples folder found beside it or up
// to two folders above it, else the start folder all the same.
std::string FirstFileFolder(const std::string& started, const std::string& programFolder);

// The user's own folder for what the program writes as it works (the running image
// of progressive renders), with a "/" at its end: the settings folder
// home + "/.foxrc/Quarimond Rendering System/", made when missing; the system's
// temporary folder when there is no home or it cannot be made. Never the program's
// folder, which is read-only on a real install and shared between users.
std::string UserWorkFolder(const char* home);

// Runs the command through the system shell; true when the shell ran it and it
// exited with status 0 (a failing command is a failed script step).
bool RunShellCommand(const char* command);

// The name a crash recovery scene is saved under, in the directory: "recovered.xml",
// or "recovered-N.xml" with the smallest N from 1 whose file does not exist, so an
// earlier recovery is never overwritten. Empty when all up to recovered-9999.xml
// exist.
std::string RecoveryFileName(const std::string& directory);
