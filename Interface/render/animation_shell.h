// The animation shell: once an animation has rendered all its frames, the program
// the setting "Animation Shell" names runs with the frames' folder, name, extension,
// count and rate, to join them into a film for instance.
//
// No shell ever reads the command: the setting is split into words here and the
// program is started with an argument vector, so a file or scene name holding
// quotes, "$(...)" or backquotes reaches it as plain text. The program is waited
// for on a thread of its own, which logs how it ended.
#pragma once

#include "core/base/log.h"
#include "core/base/xstring.h"

#include <string>
#include <string_view>
#include <vector>

// The words of the setting: split at blanks (spaces and tabs); double quotes group
// blanks into a word and are dropped, `""` giving an empty word. No other
// character is special.
std::vector<std::string> SplitShellSetting(std::string_view setting);

// Whether an animation that ended runs the shell: the setting names something and
// the animation was neither stopped nor failed (a frame not rendered or not
// written); an incomplete sequence is nothing to join.
bool AnimationShellDue(const x::string& setting, bool stopped, bool failed);

// The setting's words, then the folder, the output name without its extension,
// that extension, the frame count (the frames written) and the frame rate, each one
// argument.
std::vector<std::string> AnimationShellArguments(const x::string& setting, const std::string& folder,
                                                 const x::string& output, unsigned frameCount, unsigned rate);

// Starts the program of the first argument (found along PATH) with the arguments;
// a thread waits for it and logs its exit status. False, with an "Error: " line,
// when there is no argument or the program cannot be started. The log must stay
// until WaitForAnimationShells has returned.
bool StartAnimationShell(const std::vector<std::string>& arguments, x::Log& log);

// Waits until every started program has ended and its status is logged.
void WaitForAnimationShells();
