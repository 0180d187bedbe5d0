// The command line, the server setting and the "--page" table.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "app/startup.h"
#include "platform/command_line.h"

namespace {

// Puts a program name in front, as argv[0] would be, and parses the rest. The pointers lead into
// the strings of `arguments`, so the insertion comes before they are taken: a later one could move
// the strings. No null pointer closes the array, so the parser has the count alone to stop at.
LaunchOptions Parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "VantorLauncher");
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

// These defaults are what the table below expects wherever a case leaves an option out, for
// example 120 frames.
TEST(CommandLine, NoArgumentsGiveTheDefaults) {
    const LaunchOptions options = Parse({});
    EXPECT_EQ(options.serverSetting, BuildSettings::DefaultServerHost);
    EXPECT_EQ(options.dirOption, "");
    EXPECT_EQ(options.screenshotFile, "");
    EXPECT_EQ(options.frameCount, 120);
    EXPECT_EQ(options.pageName, "");
    EXPECT_FALSE(options.launcherUpdated);
    EXPECT_EQ(options.passThroughArguments, "");
}

TEST(CommandLine, OptionsTakeTheirValues) {
    // `passThrough` is what a restarted launcher is given: each argument in quotes, with one blank
    // between them, and "--launcher-updated" left out so that the notice doesn't return at the
    // next start.
    struct Case {
        std::vector<std::string> arguments;
        std::string server, dir, screenshot, page;
        int frames;
        bool updated;
        std::string passThrough;
    };
    const std::string def = BuildSettings::DefaultServerHost;
    // The number is read leniently: leading blanks are skipped and text after the digits is
    // dropped, so "  -3xyz" gives -3. Text without digits gives 0, not the default 120, and a
    // number beyond the int range stops at INT_MAX or INT_MIN. When an option is repeated its last
    // value wins, and names are matched by case, so "--Dir" sets nothing but is still handed on.
    const std::vector<Case> cases = {
        {{"--dir", "C:\\Games\\My Vantor", "--page", "login"},
         def,
         "C:\\Games\\My Vantor",
         "",
         "login",
         120,
         false,
         "\"--dir\" \"C:\\Games\\My Vantor\" \"--page\" \"login\""},
        {{"--launcher-updated", "--dir", "x"}, def, "x", "", "", 120, true, "\"--dir\" \"x\""},
        {{"--dir", "x", "--launcher-updated"}, def, "x", "", "", 120, true, "\"--dir\" \"x\""},
        // An option that is the last argument is ignored, but still handed on at a restart.
        {{"--server"}, def, "", "", "", 120, false, "\"--server\""},
        {{"--frames"}, def, "", "", "", 120, false, "\"--frames\""},
        // A value is taken even when it looks like an option, and is not examined further.
        {{"--server", "--dir", "y"}, "--dir", "", "", "", 120, false, "\"--server\" \"--dir\" \"y\""},
        {{"--server", "a:1", "--server", "b:2"},
         "b:2",
         "",
         "",
         "",
         120,
         false,
         "\"--server\" \"a:1\" \"--server\" \"b:2\""},
        {{"--screenshot", "shot.png", "--frames", "  -3xyz"},
         def,
         "",
         "shot.png",
         "",
         -3,
         false,
         "\"--screenshot\" \"shot.png\" \"--frames\" \"  -3xyz\""},
        {{"--frames", "abc"}, def, "", "", "", 0, false, "\"--frames\" \"abc\""},
        {{"--frames", "99999999999999999999"},
         def,
         "",
         "",
         "",
         INT_MAX,
         false,
         "\"--frames\" \"99999999999999999999\""},
        {{"--frames", "-99999999999999999999"},
         def,
         "",
         "",
         "",
         INT_MIN,
         false,
         "\"--frames\" \"-99999999999999999999\""},
        {{"--Dir", "x", "stray"}, def, "", "", "", 120, false, "\"--Dir\" \"x\" \"stray\""},
        {{"--launcher-updated", "--launcher-updated"}, def, "", "", "", 120, true, ""},
    };
    for (const Case& c : cases) {
        const LaunchOptions options = Parse(c.arguments);
        SCOPED_TRACE(c.passThrough);
        EXPECT_EQ(options.serverSetting, c.server);
        EXPECT_EQ(options.dirOption, c.dir);
        EXPECT_EQ(options.screenshotFile, c.screenshot);
        EXPECT_EQ(options.pageName, c.page);
        EXPECT_EQ(options.frameCount, c.frames);
        EXPECT_EQ(options.launcherUpdated, c.updated);
        EXPECT_EQ(options.passThroughArguments, c.passThrough);
    }
}

// A round trip: the arguments are parsed, joined into the pass-through text and split again.
// Comparing the words with the input tests the quoting by its effect, without fixing how the text
// is written.
TEST(CommandLine, EveryArgumentComesBackIntactAtARestart) {
    // The restarted launcher reads its command line by the Windows rules: a folder ending in a
    // backslash, or a value with quotes, must not run into the arguments after it.
    const std::vector<std::string> arguments = {
        "--dir", "C:\\Games\\Vantor\\", "--page", "say \"hi\"", "a\\\\\"b", "\\\\server\\share", "", "--frames", "3",
    };
    // In quotes, the folder's closing backslash has to be doubled: a single one before the closing
    // quote would be read as a literal quote, and "--page" would become part of the folder.
    const LaunchOptions options = Parse(arguments);
    EXPECT_EQ(options.dirOption, "C:\\Games\\Vantor\\");
    // A program name is put in front because a command line starts with one. It is dropped again
    // in the comparison.
    const std::vector<std::string> words =
        SplitWindowsCommandLine("\"VantorLauncher.exe\" " + options.passThroughArguments);
    // Stops the test here on an empty result, since begin() + 1 of an empty vector is undefined.
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(std::vector<std::string>(words.begin() + 1, words.end()), arguments);
}

TEST(ServerSetting, SplitsAtTheLastColonWithAPortInRange) {
    struct Case {
        std::string setting, host;
        int port;
    };
    // Both ends of the range are tried: 1 and 65535 are kept, while 0 and 65536 fall back.
    // "a:b:4001" shows that an earlier colon stays in the host, and ":4002" that the host may be
    // empty.
    const std::vector<Case> cases = {
        {"", "", 27777},
        {"play.vantor.example", "play.vantor.example", 27777},
        {"127.0.0.1:4000", "127.0.0.1", 4000},
        {"127.0.0.1:99999", "127.0.0.1", 27777},
        {"127.0.0.1:65535", "127.0.0.1", 65535},
        {"127.0.0.1:65536", "127.0.0.1", 27777},
        {"127.0.0.1:1", "127.0.0.1", 1},
        {"127.0.0.1:0", "127.0.0.1", 27777},
        {"127.0.0.1:-5", "127.0.0.1", 27777},
        {"127.0.0.1:", "127.0.0.1", 27777},
        {"127.0.0.1:port", "127.0.0.1", 27777},
        {"127.0.0.1:99999999999999999999", "127.0.0.1", 27777},
        {"127.0.0.1: 4003", "127.0.0.1", 4003},
        {"a:b:4001", "a:b", 4001},
        {":4002", "", 4002},
    };
    for (const Case& c : cases) {
        const ServerAddress address = SplitServerSetting(c.setting);
        EXPECT_EQ(address.host, c.host) << c.setting;
        EXPECT_EQ(address.port, c.port) << c.setting;
    }
}

// Names are compared by case and in full, and an unknown one leads to HomePage. "banned" gives
// HomePage too, so the page alone doesn't tell it from an unknown name; the ban itself is set by
// ApplyInitialState.
TEST(InitialPage, PageNamesAreExact) {
    const std::vector<std::pair<std::string, PageId>> cases = {
        {"login", PageId::LogInPage},
        {"signup1", PageId::SignUpDetailsPage},
        {"signup2", PageId::TermsPage},
        {"signup3", PageId::PrivacyPage},
        {"signup4", PageId::AccountCreatedPage},
        {"forgot", PageId::ForgotPasswordPage},
        {"banned", PageId::HomePage},
        {"", PageId::HomePage},
        {"Login", PageId::HomePage},
        {"verify", PageId::HomePage},
    };
    for (const auto& [name, page] : cases) EXPECT_EQ(InitialPageFor(name), page) << name;
}
