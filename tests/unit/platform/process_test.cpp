// Starting a program without waiting for it, and the owner's run bit, on POSIX.
#include "platform/process.h"

#include <gtest/gtest.h>

#include "tests/unit/platform/platform_support.h"

namespace fs = std::filesystem;

namespace {
// Starts copies of a small helper program and compares the folder and arguments each one records,
// and also checks the owner's run bit and the path of the running program. CopyHelper puts the
// helper into the test's own temporary folder because the helper writes its record beside itself,
// so no test can read another's record. A successful start is followed in one order: copy, start,
// wait for the record, read it, compare.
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
    // 0640 with the owner's run bit 0100 added is 0740: the group keeps its read bit and gains no
    // run bit.
    EXPECT_EQ(PermissionsOf(temp.path("tool")), fs::perms(0740));
    EXPECT_TRUE(MakeRunnable(temp.path("tool")));  // already runnable: unchanged
    EXPECT_EQ(PermissionsOf(temp.path("tool")), fs::perms(0740));
    EXPECT_FALSE(MakeRunnable(temp.path("absent")));
    EXPECT_FALSE(MakeRunnable(temp.folder()));
}

TEST(RunningExecutablePath, NamesThisTestProgram) {
    const std::string path = RunningExecutablePath();
    EXPECT_TRUE(fs::path(path).is_absolute()) << path;
    // Compares the files themselves, not the text of the paths, so a link or another spelling of
    // the same file still matches.
    EXPECT_TRUE(fs::equivalent(path, std::string(VANTOR_BIN_DIR) + "/platform_test" + VANTOR_EXE_SUFFIX)) << path;
}

TEST(StartDetachedProcess, PassesTheWindowsWordsAndTheWorkingDirectory) {
    TempFolder temp;
    std::string program = CopyHelper(temp, "bin dir/helper");
    fs::create_directories(temp.path("work dir"));
    // Once the C++ escapes are read, the last word is "a\"quote" with its outer quotes: the
    // backslash keeps the inner quote as a character. The program's own path has a space and must
    // be quoted too; it is the first word and is not among the recorded arguments.
    std::string line = "\"" + program + "\" \"two words\" plain \"a\\\"quote\"";
    ASSERT_TRUE(StartDetachedProcess(program, line, temp.path("work dir")));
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
    std::string program = CopyHelper(temp, "game/helper");
    const fs::path before = fs::current_path();
    // The current directory belongs to the whole process, so it is changed only around the start
    // and put back before any ASSERT can leave the test; otherwise later tests would run in a
    // folder that is about to be removed.
    fs::current_path(temp.root);
    const std::string relative = std::string("game/helper") + VANTOR_EXE_SUFFIX;
    // Looking the program up after entering "game" would search for game/game/helper, which
    // doesn't exist.
    bool started = StartDetachedProcess(relative, "\"" + relative + "\" x", "game");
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
    // The program itself can run here, so the missing working folder alone has to make the start
    // fail, and the caller has to hear of it.
    EXPECT_FALSE(StartDetachedProcess(program, "\"" + program + "\"", temp.path("no such folder")));
    WriteBytes(temp.path("data"), "not a program");
    EXPECT_FALSE(StartDetachedProcess(temp.path("data"), "\"" + temp.path("data") + "\"", ""));
}
}  // namespace
