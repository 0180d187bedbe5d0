// Process services on POSIX: the module path from /proc/self/exe, posix_spawn with a working
// directory, a reaper thread so no zombie is left, and the owner's run bit.
#include "platform/process.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "platform/file_faults.h"

extern char** environ;

namespace {
// Same capacity the Windows side has for the launcher's own path.
constexpr std::size_t ModulePathBuffer = 1040;
}  // namespace

std::string RunningExecutablePath() {
    std::vector<char> buffer(ModulePathBuffer);
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::vector<std::string> ProgramArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

bool MakeRunnable(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return false;
    if (!S_ISREG(info.st_mode)) return false;
    if ((info.st_mode & S_IXUSR) != 0) return true;
    return chmod(path.c_str(), (info.st_mode & 07777) | S_IXUSR) == 0;
}

bool StartDetachedProcess(const std::string& executable, const std::string& commandLine,
                          const std::string& workingDirectory) {
    if (FileFaultStrikes(FileOperation::Start, executable)) return false;
    if (executable.empty()) return false;
    // The child changes folder before it loads the program, so a relative name would be looked
    // up from the new folder; Windows takes it from the launcher's current directory.
    std::string program = executable;
    if (program[0] != '/' && !workingDirectory.empty()) {
        std::error_code error;
        program = std::filesystem::absolute(executable, error).native();
        if (error) return false;
    }
    std::vector<std::string> words = SplitWindowsCommandLine(commandLine);
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    bool ready = true;
    if (!workingDirectory.empty())
        ready = posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str()) == 0;
    // Like a Windows start without handle inheritance: only the standard streams go along.
    if (ready) ready = posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    // A clean signal state: nothing blocked, and the usual default actions.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    if (ready) ready = posix_spawnattr_setsigmask(&attributes, &none) == 0;
    if (ready) ready = posix_spawnattr_setsigdefault(&attributes, &defaults) == 0;
    if (ready) ready = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;

    pid_t child = -1;
    int result = ready ? posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ) : -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) return false;

    // The launcher never waits for the program, but a finished child must not stay a zombie
    // while the launcher still runs: a detached thread collects it. After the launcher exits
    // the child's new parent does.
    try {
        std::thread([child] {
            int status = 0;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
        }).detach();
    } catch (...) {
        // Without a thread the child is still running; only its exit status goes uncollected.
    }
    return true;
}
