// The per-user data folder and its fallbacks on POSIX.
#include "platform/environment.h"

#include <gtest/gtest.h>

#include "tests/unit/platform/platform_support.h"

namespace {
// Sets the three folder variables for each case and checks which one PerUserDataFolder builds its
// answer from, then checks how an unset variable differs from an empty one. In the tables, nullptr
// stands for unset and "" for set but empty.
struct FolderCase {
    const char* localAppData;
    const char* xdgDataHome;
    const char* home;
    const char* expected;
};

TEST(PerUserDataFolder, UsesLocalAppDataThenXdgThenHome) {
#ifdef _WIN32
    // Windows names only LOCALAPPDATA, as it stands.
    const FolderCase cases[] = {
        {"C:\\Users\\p\\AppData\\Local", "/data/xdg", "/home/p", "C:\\Users\\p\\AppData\\Local"},
        {"C:\\Users\\p\\AppData\\Local\\", nullptr, nullptr, "C:\\Users\\p\\AppData\\Local\\"},
        {"", "/data/xdg", "/home/p", ""},
        {nullptr, "/data/xdg", "/home/p", ""},
    };
#else
    // The first usable variable wins, and an empty one counts as unset. Trailing slashes are
    // removed, so /data/xdg// gives /data/xdg. Only HOME gets a suffix: /home/p/ becomes
    // /home/p/.local/share.
    const FolderCase cases[] = {
        {"/data/local", "/data/xdg", "/home/p", "/data/local"},
        {"/data/local/", nullptr, nullptr, "/data/local"},
        {"", "/data/xdg", "/home/p", "/data/xdg"},
        {nullptr, "/data/xdg//", "/home/p", "/data/xdg"},
        {nullptr, "relative/xdg", "/home/p", "/home/p/.local/share"},  // relative XDG paths are invalid
        {nullptr, "", "/home/p/", "/home/p/.local/share"},
        {nullptr, nullptr, nullptr, ""},
    };
#endif
    for (const FolderCase& c : cases) {
        // Each case states all three variables, so a value from the machine that runs the test
        // cannot decide the result.
        ScopedEnvironment env({{"LOCALAPPDATA", c.localAppData}, {"XDG_DATA_HOME", c.xdgDataHome}, {"HOME", c.home}});
        EXPECT_EQ(PerUserDataFolder(), c.expected)
            << (c.localAppData ? c.localAppData : "(unset)") << " " << (c.xdgDataHome ? c.xdgDataHome : "(unset)");
    }
}

// EnvironmentValue returns "" both for an unset variable and for an empty one. Code that must tell
// them apart has to ask HasEnvironmentValue, which is true once the variable has been set to "".
TEST(EnvironmentValue, EmptyWhenUnset) {
    ScopedEnvironment env({{"VANTOR_TEST_VARIABLE", nullptr}});
    EXPECT_EQ(EnvironmentValue("VANTOR_TEST_VARIABLE"), "");
    EXPECT_FALSE(HasEnvironmentValue("VANTOR_TEST_VARIABLE"));
    ASSERT_TRUE(SetEnvironmentValue("VANTOR_TEST_VARIABLE", "a value"));
    EXPECT_EQ(EnvironmentValue("VANTOR_TEST_VARIABLE"), "a value");
    ASSERT_TRUE(SetEnvironmentValue("VANTOR_TEST_VARIABLE", ""));
    EXPECT_TRUE(HasEnvironmentValue("VANTOR_TEST_VARIABLE"));
    EXPECT_EQ(EnvironmentValue("VANTOR_TEST_VARIABLE"), "");
}
}  // namespace
