// Starting a program without waiting for it, and the owner's run bit, on POSIX.
#include "platform/process.h"

#include <gtest/gtest.h>

#include "tests/unit/platform/platform_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {
// Puts a private copy of the helper into the test's own folder, because the helper writes its
// record files beside its own executable: two tests sharing one binary would read each other's
// records. The name may contain folders, which are made first; the returned path includes the
// platform's suffix, so appending ".record" gives the file to wait for.
std::string CopyHelper(const TempFolder& temp, const std::string& name) {
    std::string path = temp.path(name + VANTOR_EXE_SUFFIX);
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(RECORD_ARGS_HELPER, path);
    return path;
}

TEST(MakeRunnable, GivesTheOwnerTheRunBit) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows files have no run permission";
#endif
    TempFolder temp;
    WriteBytes(temp.path("tool"), "#!/bin/sh\n");
    fs::permissions(temp.path("tool"), fs::perms(0640));
    EXPECT_TRUE(MakeRunnable(temp.path("tool")));
    // Only the owner's run bit is added: 0640 becomes 0740, and the group keeps read without
    // gaining run.
    EXPECT_EQ(PermissionsOf(temp.path("tool")), fs::perms(0740));
    EXPECT_TRUE(MakeRunnable(temp.path("tool")));  // already runnable: unchanged
    EXPECT_EQ(PermissionsOf(temp.path("tool")), fs::perms(0740));
    EXPECT_FALSE(MakeRunnable(temp.path("absent")));
    // A folder is refused even though its mode normally has run bits, which there mean search.
    EXPECT_FALSE(MakeRunnable(temp.folder()));
}

TEST(RunningExecutablePath, NamesThisTestProgram) {
    const std::string path = RunningExecutablePath();
    EXPECT_TRUE(fs::path(path).is_absolute()) << path;
    // Compares the files themselves rather than the spelling, so a symbolic link or another form
    // of the same path still matches.
    EXPECT_TRUE(fs::equivalent(path, std::string(VANTOR_BIN_DIR) + "/platform_test" + VANTOR_EXE_SUFFIX)) << path;
}

TEST(StartDetachedProcess, PassesTheWindowsWordsAndTheWorkingDirectory) {
    TempFolder temp;
    std::string program = CopyHelper(temp, "bin dir/helper");
    fs::create_directories(temp.path("work dir"));
    // The first word is the program and is not recorded as an argument. In the last word the
    // backslash keeps the quote literal, so "a\"quote" arrives as a"quote.
    std::string line = "\"" + program + "\" \"two words\" plain \"a\\\"quote\"";
    ASSERT_TRUE(StartDetachedProcess(program, line, temp.path("work dir")));
    // The start returns before the program has run, so the record must be waited for; it is
    // renamed into place when complete.
    ASSERT_TRUE(WaitForFile(program + ".record"));
    ProcessRecord record = ReadProcessRecord(program + ".record");
    EXPECT_EQ(record.workingDirectory, temp.path("work dir"));
    EXPECT_EQ(record.arguments, (std::vector<std::string>{"two words", "plain", "a\"quote"}));
    // Nobody waits for the program in the caller's code, and still it leaves no zombie.
    EXPECT_TRUE(WaitUntilReaped(record.pid)) << "process " << record.pid << " was not reaped";
}

TEST(StartDetachedProcess, EmptyWorkingDirectoryMeansTheCurrentOne) {
    TempFolder temp;
    std::string program = CopyHelper(temp, "helper");
    ASSERT_TRUE(StartDetachedProcess(program, "\"" + program + "\"", ""));
    ASSERT_TRUE(WaitForFile(program + ".record"));
    ProcessRecord record = ReadProcessRecord(program + ".record");
    EXPECT_EQ(record.workingDirectory, fs::current_path().string());
    EXPECT_TRUE(record.arguments.empty());
}

TEST(StartDetachedProcess, ARelativeProgramIsFoundFromTheLaunchersFolderNotItsOwn) {
    // As on Windows, a relative program name is taken from the launcher's current directory,
    // even when the program runs in another one ("--dir game" gives "game/vantor.exe" in "game").
    TempFolder temp;
    // This path starts at the temp folder and not at the current directory, so the record is still
    // found after the directory is switched back.
    std::string program = CopyHelper(temp, "game/helper");
    const fs::path before = fs::current_path();
    fs::current_path(temp.root);
    const std::string relative = std::string("game/helper") + VANTOR_EXE_SUFFIX;
    // Looked up after entering "game", the same name would mean game/game/helper, which does not
    // exist.
    bool started = StartDetachedProcess(relative, "\"" + relative + "\" x", "game");
    // Restored before the assertion, which returns on failure and would leave later tests in a
    // folder that is about to be removed.
    fs::current_path(before);
    ASSERT_TRUE(started);
    ASSERT_TRUE(WaitForFile(program + ".record"));
    ProcessRecord record = ReadProcessRecord(program + ".record");
    EXPECT_EQ(record.workingDirectory, temp.path("game"));
    EXPECT_EQ(record.arguments, std::vector<std::string>{"x"});
}

TEST(StartDetachedProcess, FailsForWhatCannotRun) {
    TempFolder temp;
    EXPECT_FALSE(StartDetachedProcess(temp.path("absent"), "\"" + temp.path("absent") + "\"", ""));
    EXPECT_FALSE(StartDetachedProcess("", "\"\"", ""));
    std::string program = CopyHelper(temp, "helper");
    // The program itself can run here; the missing working folder alone must make the start fail.
    EXPECT_FALSE(StartDetachedProcess(program, "\"" + program + "\"", temp.path("no such folder")));
    WriteBytes(temp.path("data"), "not a program");
    EXPECT_FALSE(StartDetachedProcess(temp.path("data"), "\"" + temp.path("data") + "\"", ""));
}
// The game gets the standard streams and nothing else of the launcher's: not its sockets or open
// files, not a signal it blocked or ignored for itself.
TEST(StartDetachedProcess, TheProgramInheritsOnlyTheStandardStreamsAndACleanSignalState) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows starts programs without handle inheritance and has no signal masks";
#else
    TempFolder temp;
    std::string program = CopyHelper(temp, "helper");
    const int stray = open("/dev/null", O_RDONLY);  // inheritable: no close-on-exec
    // A descriptor of 2 or below would pass the check on the inherited list unnoticed.
    ASSERT_GT(stray, 2);
    sigset_t usr1, before;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    // A blocked mask and ignored signals survive both fork and exec, so without a reset at the
    // start the program would show them.
    pthread_sigmask(SIG_BLOCK, &usr1, &before);
    void (*pipeBefore)(int) = signal(SIGPIPE, SIG_IGN);
    bool started = StartDetachedProcess(program, "\"" + program + "\"", "");
    signal(SIGPIPE, pipeBefore);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    close(stray);
    ASSERT_TRUE(started);
    ASSERT_TRUE(WaitForFile(program + ".record"));
    // The helper finishes this file before it writes its record, so waiting for the record covers
    // both.
    std::istringstream inherited(ReadBytes(program + ".inherited"));
    std::string fds, blocked, ignored;
    std::getline(inherited, fds);
    std::getline(inherited, blocked);
    std::getline(inherited, ignored);
    std::istringstream fdList(fds);
    for (std::string fd; fdList >> fd;) EXPECT_LE(std::stoi(fd), 2) << "open in the program: " << fds;
    EXPECT_EQ(blocked, "") << "signals blocked in the program";
    std::istringstream ignoredList(ignored);
    for (std::string sig; ignoredList >> sig;) {
        EXPECT_NE(std::stoi(sig), SIGPIPE) << "ignored in the program: " << ignored;
        // With SIGCHLD ignored, the system would discard the exit statuses of the program's own
        // children.
        EXPECT_NE(std::stoi(sig), SIGCHLD) << "ignored in the program: " << ignored;
    }
#endif
}
}  // namespace
