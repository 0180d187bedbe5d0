// Windows command-line splitting, and that the launcher's quoted form comes back word for word.
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace {
struct SplitCase {
    const char* line;
    std::vector<std::string> words;
};

TEST(SplitWindowsCommandLine, FollowsTheWindowsRules) {
    const SplitCase cases[] = {
        {R"("C:\Program Files\Vantor\vantor.exe" --launched)", {R"(C:\Program Files\Vantor\vantor.exe)", "--launched"}},
        {R"(C:\dir\a.exe  one	two)", {R"(C:\dir\a.exe)", "one", "two"}},
        {R"("C:\dir\" x)", {R"(C:\dir\)", "x"}},  // the program name has no escapes
        {R"(p "a b" "c")", {"p", "a b", "c"}},
        {R"(p a\\b a\b)", {"p", R"(a\\b)", R"(a\b)"}},  // backslashes not before a quote stay
        {R"(p a\"b)", {"p", R"(a"b)"}},                 // odd run: literal quote
        {R"(p "a\\" b)", {"p", R"(a\)", "b"}},          // even run: n backslashes, quote groups
        {R"(p "a\\\"b")", {"p", R"(a\"b)"}},
        {R"(p "a""b")", {"p", R"(a"b)"}},  // "" inside a group
        {R"(p "" x)", {"p", "", "x"}},     // an empty quoted word is a word
        {R"(p ab"c d"e)", {"p", "abc de"}},
        {"p   ", {"p"}},
        {"", {""}},
    };
    for (const SplitCase& c : cases) EXPECT_EQ(SplitWindowsCommandLine(c.line), c.words) << c.line;
}

TEST(SplitWindowsCommandLine, QuotedWordsComeBackUnchanged) {
    // The launcher wraps each argument in quotes without escaping; words without quotes and
    // without a trailing backslash survive that exactly.
    const std::vector<std::string> words = {"/opt/Vantor dir/VantorLauncher.exe",
                                            "--server",
                                            "host name:4000",
                                            "--dir",
                                            "C:\\Games\\Vantor",
                                            "",
                                            "--launcher-updated"};
    std::string line;
    for (const std::string& w : words) line += (line.empty() ? "" : " ") + ("\"" + w + "\"");
    EXPECT_EQ(SplitWindowsCommandLine(line), words);
}
}  // namespace
