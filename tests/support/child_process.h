// Child processes of the tests and benches (servers, nginx, wan-forwarder): started from an
// argument list, asked whether they still run, and stopped with SIGTERM and reaped.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Runs args[0] (looked up on PATH when it has no "/") with args; inChild runs in the child just
// before, to redirect its output. The child's pid, or -1 when fork failed.
inline pid_t StartChild(std::vector<std::string> args, const std::function<void()>& inChild = {}) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);  // Or the child would print what is still buffered here again
    pid_t pid = fork();
    if (pid == 0) {
        if (inChild) inChild();
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Whether the child `pid` has ended; once it has, it is reaped and pid becomes -1.
inline bool ChildEnded(pid_t& pid) {
    if (pid <= 0) return true;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) return false;
    pid = -1;
    return true;
}

// Ends the child `pid` (SIGTERM) and waits for it; pid becomes -1. Nothing when pid names none.
inline void StopChild(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
}
