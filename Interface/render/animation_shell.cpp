/*
 * Turns a setting string into an argument vector, starts the program it names and logs how that
 * program ended. The words flow from SplitShellSetting through AnimationShellArguments into
 * StartAnimationShell, which spawns the process and hands its pid to wait_for on a new thread.
 * Those threads collect in a list guarded by a mutex. WaitForAnimationShells empties the list and
 * joins them, so it has to run before the log they write to goes away.
 */
#include "Interface/render/animation_shell.h"

#include "engine/render/animation_frames.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace {

// The waiting threads; started and joined on the GUI thread.
std::mutex waiters_mutex;
std::vector<std::thread> waiters;

// One write per line: the waiting thread and the GUI thread may log at once.
void log_line(x::Log& log, const std::string& line) { log.write(line.c_str()); }

void wait_for(pid_t pid, std::string program, x::Log* log) {
    int status = 0;
    pid_t ended;
    do {
        // A signal can interrupt the wait with EINTR while the child still runs; without the retry
        // this would be logged as a failed wait and the child's real status would be lost.
        ended = ::waitpid(pid, &status, 0);
    } while (ended == -1 && errno == EINTR);
    if (ended == -1) {
        log_line(*log, "Warning: The animation shell \"" + program + "\" could not be waited for\n");
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        log_line(*log, "Animation shell \"" + program + "\" finished (exit status 0)\n");
    } else if (WIFEXITED(status)) {
        log_line(*log, "Warning: Animation shell \"" + program + "\" ended with exit status " +
                           std::to_string(WEXITSTATUS(status)) + "\n");
    } else if (WIFSIGNALED(status)) {
        log_line(*log, "Warning: Animation shell \"" + program + "\" ended by signal " +
                           std::to_string(WTERMSIG(status)) + "\n");
    }
}

}  // namespace

std::vector<std::string> SplitShellSetting(std::string_view setting) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    for (char c : setting) {
        if (c == '"') {
            quoted = !quoted;
            // A quote starts a word even when nothing follows it, which is how an empty pair
            // yields an empty word. Quotes may also sit inside a word: a"b c"d gives the single
            // word ab cd.
            in_word = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(word);
    return words;
}

bool AnimationShellDue(const x::string& setting, bool stopped, bool failed) {
    return !setting.empty() && !stopped && !failed;
}

std::vector<std::string> AnimationShellArguments(const x::string& setting, const std::string& folder,
                                                 const x::string& output, unsigned frameCount, unsigned rate) {
    std::vector<std::string> arguments = SplitShellSetting(setting.view());
    const Oxel::FrameFileNames names(output);
    arguments.push_back(folder);
    arguments.emplace_back(names.prefix.view());
    arguments.emplace_back(names.extension.view());
    arguments.push_back(std::to_string(frameCount));
    arguments.push_back(std::to_string(rate));
    return arguments;
}

bool StartAnimationShell(const std::vector<std::string>& arguments, x::Log& log) {
    if (arguments.empty() || arguments[0].empty()) {
        log_line(log, "Error: The animation shell setting names no program\n");
        return false;
    }
    std::vector<char*> argv;
    // The pointers borrow the strings of the caller's vector, which outlive the spawn call.
    // posix_spawnp does not write through them, so the cast is enough and no copies are made.
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The error number is the return value here, not errno.
    const int error = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        log_line(log, "Error: Can not start the animation shell \"" + arguments[0] + "\": " + std::strerror(error) + "\n");
        return false;
    }
    std::lock_guard<std::mutex> hold(waiters_mutex);
    try {
        waiters.emplace_back(wait_for, pid, arguments[0], &log);
    } catch (const std::system_error&) {
        // No thread to wait on: the program is waited for here.
        wait_for(pid, arguments[0], &log);
    }
    return true;
}

void WaitForAnimationShells() {
    std::vector<std::thread> started;
    {
        // Taking the list out under the lock lets the joins below run without holding it.
        std::lock_guard<std::mutex> hold(waiters_mutex);
        started.swap(waiters);
    }
    for (std::thread& t : started)
        if (t.joinable()) t.join();
}
