// Starting the game and restarting the launcher, with a helper program that records how it ran.
#include "local/process_start.h"

#include <gtest/gtest.h>

#include "tests/unit/platform/platform_support.h"

namespace fs = std::filesystem;

namespace {
// Installs the recording helper under `path` the way an update leaves a file: not runnable.
void InstallHelper(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(RECORD_ARGS_HELPER, path, fs::copy_options::overwrite_existing);
    // Takes the execute permission away, so a start succeeds on POSIX systems only if the code
    // under test puts it back.
    fs::permissions(path, fs::perms(0644));
}

// A missing record is reported with EXPECT because gtest's ASSERT macros cannot be used in a
// function that returns a value. The function then goes on and returns whatever ReadProcessRecord
// makes of the absent file.
ProcessRecord WaitForRecord(const std::string& program) {
    EXPECT_TRUE(WaitForFile(program + ".record")) << program << " did not run";
    ProcessRecord record = ReadProcessRecord(program + ".record");
    // The same program may be started again, as the restart test does. A record left here would
    // satisfy the next wait at once with the previous run's arguments.
    fs::remove(program + ".record");
    return record;
}

// The launcher's own rule for handing its arguments on: each quoted, "--launcher-updated" left out.
std::string PassThrough(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& a : arguments) {
        if (a == "--launcher-updated") continue;
        // Looks at the text so far, not at the position in the list, so a flag left out at the
        // front does not leave a leading space.
        if (!text.empty()) text += " ";
        text += "\"" + a + "\"";
    }
    return text;
}

TEST(ProcessCommandLine, QuotesTheProgramAndAppendsTheArguments) {
    EXPECT_EQ(ProcessCommandLine("C:\\Games\\Vantor\\vantor.exe", "--launched"),
              "\"C:\\Games\\Vantor\\vantor.exe\" --launched");
    // Without arguments there is no trailing space after the quoted program.
    EXPECT_EQ(ProcessCommandLine("/opt/v/VantorLauncher.exe", ""), "\"/opt/v/VantorLauncher.exe\"");
}

TEST(ProcessWorkingDirectory, IsTheProgramsFolderWithoutTrailingSeparators) {
    // Both kinds of separator end the folder, and a run of them is removed whole:
    // "/games/Vantor//vantor.exe" gives "/games/Vantor". A bare file name has no folder and gives
    // an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Games\\Vantor\\vantor.exe", "C:\\Games\\Vantor"},
        {"/games/Vantor//vantor.exe", "/games/Vantor"},
        {"C:/Users/p/AppData/Local/Vantor/vantor.exe", "C:/Users/p/AppData/Local/Vantor"},
        {"vantor.exe", ""},
    };
    for (auto [path, folder] : cases) EXPECT_EQ(ProcessWorkingDirectory(path), folder) << path;
}

TEST(RestartArguments, AddsTheUpdatedFlagOnce) {
    // With nothing to pass on, the flag stands alone, without a space before it.
    EXPECT_EQ(RestartArguments(""), "--launcher-updated");
    EXPECT_EQ(RestartArguments("\"--server\" \"h\""), "\"--server\" \"h\" --launcher-updated");
}

TEST(StartProcess, RunsAFreshlyUpdatedProgramInItsFolder) {
    TempFolder temp;
    const std::string program = temp.path("game folder/tool.exe");
    InstallHelper(program);
    // The last argument shows a trap of Windows quoting: a backslash before a quote makes the
    // quote literal. "C:\Games\" in quotes therefore never closes, runs to the end of the line and
    // arrives as C:\Games followed by a quote character. The record below expects the same reading
    // on every platform.
    ASSERT_TRUE(StartProcess(program, "\"an argument with spaces\" \"--dir\" \"C:\\Games\\\""));
    ProcessRecord record = WaitForRecord(program);
    EXPECT_EQ(record.workingDirectory, temp.path("game folder"));
    EXPECT_EQ(record.arguments, (std::vector<std::string>{"an argument with spaces", "--dir", "C:\\Games\""}));
    EXPECT_TRUE((fs::status(program).permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_TRUE(WaitUntilReaped(record.pid));
    EXPECT_FALSE(StartProcess(temp.path("missing.exe"), ""));
}

TEST(StartGame, SessionFileOnlyWhenTheLoginIsNotKept) {
    struct Case {
        bool keepLoggedIn;
        bool dontRemember;
        bool sessionWritten;
    };
    // The session file is written unless the login is kept and "don't remember" is off, so three
    // of the four combinations write it.
    const Case cases[] = {{true, false, false}, {false, false, true}, {true, true, true}, {false, true, true}};
    for (const Case& c : cases) {
        TempFolder temp;
        LauncherPaths paths;
        paths.gameFolder = temp.path("game/");
        paths.userFolder = temp.path("game/user/");
        InstallHelper(paths.gameFolder + "vantor.exe");
        // A session file left by an earlier run: rewritten only when this login needs one.
        WriteBytes(paths.userFolder + "session.ini", "token=earlier\r\n");
        AccountFile account{"srv", "ada", "Ada", "ada#1", "tok"};
        int closed = 0;
        ASSERT_TRUE(StartGame(paths, account, c.keepLoggedIn, c.dontRemember, [&] { ++closed; }));
        ProcessRecord record = WaitForRecord(paths.gameFolder + "vantor.exe");
        // The callback has to run exactly once per start, whichever way the login is handled.
        EXPECT_EQ(closed, 1);
        // The game is told nothing but "--launched"; the token does not appear on its command
        // line, where other programs could read it.
        EXPECT_EQ(record.arguments, std::vector<std::string>{"--launched"});
        EXPECT_EQ(record.workingDirectory, temp.path("game"));
        // In the one case without a session file the old token must survive, which shows that the
        // file is neither rewritten nor removed.
        EXPECT_EQ(ReadAccountFile(paths.userFolder + "session.ini").token, c.sessionWritten ? "tok" : "earlier")
            << c.keepLoggedIn << c.dontRemember;
    }
}

TEST(StartGame, AMissingGameFailsAfterClosingTheLink) {
    TempFolder temp;
    LauncherPaths paths;
    paths.gameFolder = temp.folder();
    paths.userFolder = temp.path("user/");
    int closed = 0;
    // The folder holds no vantor.exe. The callback has run by the time the failure is known, so a
    // caller cannot count on the link still being open after a false result.
    EXPECT_FALSE(StartGame(paths, AccountFile{}, true, false, [&] { ++closed; }));
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(std::string(GameDidNotStartText), "vantor.exe didn't start");
}

TEST(RestartLauncher, ArgumentsSurviveAndTheFlagAppearsOnceAfterEveryRestart) {
    TempFolder temp;
    const std::string launcher = temp.path("Vantor Launcher/VantorLauncher.exe");
    InstallHelper(launcher);
    std::vector<std::string> arguments = {"--server", "127.0.0.1:4000", "--dir", "/games/my vantor"};
    // One restart would not be enough: from the second on, the recorded arguments already contain
    // the flag. PassThrough drops it and RestartLauncher adds it again; without the drop, the
    // second run would receive it twice.
    for (int restart = 0; restart < 3; ++restart) {
        int closed = 0;
        ASSERT_TRUE(RestartLauncher(launcher, PassThrough(arguments), [&] { ++closed; }));
        EXPECT_EQ(closed, 1);
        ProcessRecord record = WaitForRecord(launcher);
        std::vector<std::string> expected = {"--server", "127.0.0.1:4000", "--dir", "/games/my vantor",
                                             "--launcher-updated"};
        EXPECT_EQ(record.arguments, expected) << "restart " << restart;
        arguments = record.arguments;  // the restarted launcher hands on what it was given
    }
    // An empty program path is refused, and a null callback must not be called on the way.
    EXPECT_FALSE(RestartLauncher("", "", nullptr));
}
}  // namespace
