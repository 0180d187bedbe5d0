// Running the mail command: exit statuses, a program that stops reading, and the Windows
// quoting of its arguments, which the Windows splitting rules must give back word for word.
#include "platform/run_with_input.h"
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace {

TEST(RunWithInput, ReturnsTheProgramsStatusOrMinusOne) {
#ifdef _WIN32
    GTEST_SKIP() << "drives sh, a Unix program, whose exit status a program under Wine cannot see";
#endif
    EXPECT_EQ(RunWithInput({"sh", "-c", "read line && test \"$line\" = hello"}, "hello\n"), 0);
    EXPECT_EQ(RunWithInput({"sh", "-c", "exit 7"}, ""), 7);
    EXPECT_EQ(RunWithInput({"sh", "-c", "kill -9 $$"}, ""), -1) << "killed";
    EXPECT_EQ(RunWithInput({"no-such-program-for-vantor"}, "x"), -1);
    EXPECT_EQ(RunWithInput({}, "x"), -1);
}

TEST(RunWithInput, AProgramThatStopsReadingEarlyDoesNoHarm) {
#ifdef _WIN32
    GTEST_SKIP() << "drives sh, a Unix program, whose exit status a program under Wine cannot see";
#endif
    // Far more than a pipe holds: the writer meets a closed pipe, which must not end this process.
    std::string input(8 << 20, 'm');
    EXPECT_EQ(RunWithInput({"sh", "-c", "head -c 1 >/dev/null"}, input), 0);
    EXPECT_EQ(RunWithInput({"true"}, input), 0);
}

TEST(QuoteWindowsCommandLine, SplitsBackIntoTheSameWords) {
    const std::vector<std::vector<std::string>> cases = {
        {"mailer.exe"},
        {"C:\\Program Files\\Mail\\mailer.exe", "-t", "--to", "a@b.c"},
        {"m", ""},
        {"m", "two words", "tab\there"},
        {"m", "say \"hi\"", "\""},
        {"m", "C:\\dir\\", "C:\\dir with space\\"},
        {"m", "a\\\\\"b", "\\\\server\\share", "back\\slash"},
        {"m", "&|<>^%PATH%"},
    };
    for (const auto& words : cases) {
        std::string line = QuoteWindowsCommandLine(words);
        EXPECT_EQ(SplitWindowsCommandLine(line), words) << line;
    }
    EXPECT_EQ(QuoteWindowsCommandLine({"m", "plain", "a b"}), "\"m\" plain \"a b\"");
}

}  // namespace
