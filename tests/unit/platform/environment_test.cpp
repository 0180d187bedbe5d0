// The per-user data folder and its fallbacks on POSIX.
#include "platform/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {
// Sets or clears the variables for one case and puts them back afterwards.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(std::vector<std::pair<std::string, const char*>> values) {
        for (auto& [name, value] : values) {
            const char* old = getenv(name.c_str());
            saved.push_back({name, old != nullptr, old != nullptr ? old : ""});
            if (value != nullptr) setenv(name.c_str(), value, 1);
            else unsetenv(name.c_str());
        }
    }
    ~ScopedEnvironment() {
        for (auto& s : saved) {
            if (s.wasSet) setenv(s.name.c_str(), s.value.c_str(), 1);
            else unsetenv(s.name.c_str());
        }
    }

private:
    struct Saved {
        std::string name;
        bool wasSet;
        std::string value;
    };
    std::vector<Saved> saved;
};

struct FolderCase {
    const char* localAppData;
    const char* xdgDataHome;
    const char* home;
    const char* expected;
};

TEST(PerUserDataFolder, UsesLocalAppDataThenXdgThenHome) {
    const FolderCase cases[] = {
        {"/data/local", "/data/xdg", "/home/p", "/data/local"},
        {"/data/local/", nullptr, nullptr, "/data/local"},
        {"", "/data/xdg", "/home/p", "/data/xdg"},
        {nullptr, "/data/xdg//", "/home/p", "/data/xdg"},
        {nullptr, "relative/xdg", "/home/p", "/home/p/.local/share"},  // relative XDG paths are invalid
        {nullptr, "", "/home/p/", "/home/p/.local/share"},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const FolderCase& c : cases) {
        ScopedEnvironment env({{"LOCALAPPDATA", c.localAppData}, {"XDG_DATA_HOME", c.xdgDataHome}, {"HOME", c.home}});
        EXPECT_EQ(PerUserDataFolder(), c.expected)
            << (c.localAppData ? c.localAppData : "(unset)") << " " << (c.xdgDataHome ? c.xdgDataHome : "(unset)");
    }
}

TEST(EnvironmentValue, EmptyWhenUnset) {
    ScopedEnvironment env({{"VANTOR_TEST_VARIABLE", nullptr}});
    EXPECT_EQ(EnvironmentValue("VANTOR_TEST_VARIABLE"), "");
    setenv("VANTOR_TEST_VARIABLE", "a value", 1);
    EXPECT_EQ(EnvironmentValue("VANTOR_TEST_VARIABLE"), "a value");
}
}  // namespace
