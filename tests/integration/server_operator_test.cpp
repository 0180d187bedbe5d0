// vantor-server as an operator runs it, from build/bin: what it does with the files it is given
// (the data folder kept owner-only, a key open to others named in the log).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/temp_folder.h"
#include "update_server_process.h"

namespace fs = std::filesystem;

namespace {

// Every file and folder below root whose rights are not the owner's alone ("name 0644").
std::vector<std::string> OpenToOthers(const fs::path& root) {
    std::vector<std::string> open;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        fs::perms rights = e.symlink_status().permissions() & fs::perms::mask;
        fs::perms wanted = e.is_directory() ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write;
        if (rights != wanted) {
            char mode[8];
            snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(rights));
            open.push_back(e.path().lexically_relative(root).string() + " " + mode);
        }
    }
    return open;
}

struct ServerOperatorTest : ::testing::Test {
    TempFolder temp;
    fs::path release = temp.root / "release";
    fs::path data = temp.root / "data" / "server";  // two folders the server creates
    ServerProcess server;
    mode_t oldMask = umask(022);  // what a shell gives: files 0644 unless the server says otherwise

    void SetUp() override {
        WriteBytes(temp.root / "source" / "vantor.exe", "game");
        ASSERT_EQ(publishRelease(VANTOR_BIN_DIR, VANTOR_SOURCE_DIR, temp.root / "source", release, "1"), "");
    }
    void TearDown() override { umask(oldMask); }
    // The server on the release, with its data in `data`, which it creates itself.
    std::string start(std::vector<std::string> extra) {
        extra.insert(extra.begin(), {"--data", data.string()});
        return server.start(VANTOR_BIN_DIR, VANTOR_SOURCE_DIR, release, temp.root / "run", extra);
    }
};

TEST_F(ServerOperatorTest, TheDataFolderIsOwnerOnlyAndAnOpenDatabaseOrKeyIsNamed) {
    fs::path key = temp.root / "server.secret";
    fs::copy_file(fs::path(VANTOR_SOURCE_DIR) / "server/dev-keys/server.secret", key);
    fs::permissions(key, fs::perms(0644), fs::perm_options::replace);
    ASSERT_EQ(start({"--server-key", key.string()}), "");
    EXPECT_NE(server.logText().find("warning: the server key " + key.string() +
                                    " can be read by other users (mode 0644); make it owner-only: chmod 600"),
              std::string::npos)
        << server.logText();
    // While it runs the database has its WAL and shared-memory files beside it.
    EXPECT_TRUE(fs::exists(data / "accounts.sqlite3-wal"));
    EXPECT_EQ(OpenToOthers(temp.root / "data"), std::vector<std::string>{});
    EXPECT_EQ(fs::status(temp.root / "data").permissions() & fs::perms::mask, fs::perms::owner_all);
    server.stop();

    // A database an older server (or a copy) left readable is tightened at the next start;
    // an owner-only key brings no warning.
    fs::permissions(data / "accounts.sqlite3", fs::perms(0644), fs::perm_options::replace);
    fs::permissions(key, fs::perms(0600), fs::perm_options::replace);
    ASSERT_EQ(start({"--server-key", key.string()}), "");
    EXPECT_NE(server.logText().find("The account database " + (data / "accounts.sqlite3").string() +
                                    " was open to other users (mode 0644): made it owner-only (mode 0600)"),
              std::string::npos)
        << server.logText();
    EXPECT_EQ(server.logText().find("warning: the server key"), std::string::npos) << server.logText();
    EXPECT_EQ(OpenToOthers(temp.root / "data"), std::vector<std::string>{});
}

}  // namespace
