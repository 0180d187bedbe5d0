// vantor-server as an operator runs it, from build/bin: what it does with the files it is given
// (the data folder kept owner-only, a key open to others named in the log), and releases
// published into the folder it serves while launchers download.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <memory>

#include <sys/stat.h>

#include "platform/files.h"
#include "tests/support/held_back_source.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/temp_folder.h"
#include "update/game_updater.h"
#include "update_server_process.h"

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;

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

    void SetUp() override { ASSERT_EQ(publish(release, {{"vantor.exe", "game"}}, "1"), ""); }
    // Publishes files as version into folder with vantor-release (each sequence one more than
    // the folder's last); empty on success.
    std::string publish(const fs::path& folder, const Files& files, const std::string& version) {
        fs::path source = temp.root / ("source-" + version);
        fs::remove_all(source);
        fs::create_directories(source);
        for (const auto& [name, bytes] : files) WriteBytes(source / name, bytes);
        return publishRelease(VANTOR_BIN_DIR, VANTOR_SOURCE_DIR, source, folder, version);
    }
    // Waits up to `seconds` for the log to hold `text` at or after `from`; where it stands, or npos.
    size_t waitForLog(const std::string& text, size_t from = 0, double seconds = 10) {
        double giveUpAt = MonotonicSeconds() + seconds;
        for (;;) {
            std::string log = server.logText();
            size_t at = log.size() >= from ? log.find(text, from) : std::string::npos;
            if (at != std::string::npos || MonotonicSeconds() > giveUpAt) return at;
            SleepMilliseconds(5);
        }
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

// What an operator gets wrong, or a copy gone bad, is refused with its reason, SIGHUP or not, and
// the release served stays; the good release then replaces it by itself, within seconds.
TEST_F(ServerOperatorTest, AReleaseThatFailsToLoadIsRefusedAndTheServedOneStays) {
    ASSERT_EQ(start({}), "");
    ASSERT_NE(waitForLog("release 1 loaded\n"), std::string::npos) << server.logText();
    // The second release is made in a copy, so that each case below can spoil a copy of it and
    // put that in place in one step, as a publish does.
    fs::path good = temp.root / "good";
    fs::copy(release, good, fs::copy_options::recursive);
    ASSERT_EQ(publish(good, {{"vantor.exe", "game 2"}, {"data/level.pak", "level"}}, "2"), "");
    const std::string folder = release.string();
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> spoil;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a signature of other bytes",
         [](const fs::path& r) {
             std::string sig = ReadBytes(r / "signed-list.sig");
             sig[0] = sig[0] == '0' ? '1' : '0';
             WriteBytes(r / "signed-list.sig", sig);
         },
         "The signature doesn't match the release list with this public key"},
        {"a missing file", [](const fs::path& r) { fs::remove(r / "files/data/level.pak"); },
         "The release file " + folder + "/files/data/level.pak is missing"},
        {"a file of another size", [](const fs::path& r) { WriteBytes(r / "files/data/level.pak", "level!"); },
         "The release file " + folder + "/files/data/level.pak doesn't have its listed size"},
        {"a file of other bytes", [](const fs::path& r) { WriteBytes(r / "files/data/level.pak", "LEVEL"); },
         folder + "/files/data/level.pak doesn't match its quick hash in the list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path spoilt = temp.root / "spoilt";
        fs::remove_all(spoilt);
        fs::copy(good, spoilt, fs::copy_options::recursive);
        c.spoil(spoilt);
        std::error_code ec;
        ASSERT_TRUE(ExchangePaths(spoilt.string(), folder, ec)) << ec.message();
        size_t from = server.logText().size();
        kill(server.pid, SIGHUP);
        size_t at =
            waitForLog("the release in " + folder + " was refused: " + c.reason + "; still serving release 1\n", from);
        EXPECT_NE(at, std::string::npos) << server.logText().substr(from);
    }
    // The good release, put in place without a signal, is found and served (that a refused
    // folder is not tried again until it changes, ServerRelease tests with looks of its own).
    size_t quiet = server.logText().size();
    std::error_code ec;
    fs::remove_all(temp.root / "spoilt");
    fs::copy(good, temp.root / "spoilt", fs::copy_options::recursive);
    ASSERT_TRUE(ExchangePaths((temp.root / "spoilt").string(), folder, ec)) << ec.message();
    EXPECT_NE(waitForLog("release 2 loaded\n", quiet), std::string::npos) << server.logText().substr(quiet);

    // The first release again would be refused by every launcher that installed the second.
    size_t from = server.logText().size();
    fs::remove_all(temp.root / "spoilt");
    fs::copy(temp.root / "good", temp.root / "spoilt", fs::copy_options::recursive);  // the second release
    fs::remove_all(temp.root / "first");
    ASSERT_EQ(publish(temp.root / "first", {{"vantor.exe", "game"}}, "1"), "");  // sequence 1
    ASSERT_TRUE(ExchangePaths((temp.root / "first").string(), folder, ec)) << ec.message();
    EXPECT_NE(waitForLog("the release in " + folder +
                             " was refused: its sequence 1 is not above 2, so launchers that installed the served "
                             "release would refuse it; still serving release 2\n",
                         from),
              std::string::npos)
        << server.logText().substr(from);
    EXPECT_TRUE(server.running());
}

// A server told to trust another signing key than the one the release was signed with does not
// start on it (a launcher carrying that key would refuse every file), and says why.
TEST_F(ServerOperatorTest, AReleaseSignedWithAnotherKeyIsNotServed) {
    fs::path keys = temp.root / "other-keys";
    ASSERT_EQ(std::system((shellQuote(std::string(VANTOR_BIN_DIR) + "/vantor-release") + " keygen " +
                           shellQuote(keys.string()) + " >/dev/null")
                              .c_str()),
              0);
    std::string err = start({"--update-public-key", (keys / "update-signing.public").string()});
    EXPECT_NE(err.find("vantor-server: The release in " + release.string() +
                       " can't be served: The signature doesn't match the release list with this public key"),
              std::string::npos)
        << err;
}

// The publish the operator makes while players download: vantor-release writes the new release
// into the folder the server serves. Every launcher that was downloading finishes its run from
// the release it began with (none sees a damaged file), its next run gets the new release, and
// every one ends on it byte for byte. The test prints how long after the publish the first
// launcher got the new release.
TEST_F(ServerOperatorTest, APublishWhileLaunchersDownloadReachesEveryLauncherWhole) {
    Files first, second;
    for (int i = 0; i < 4; ++i) {
        std::string name = "data/pack" + std::to_string(i) + ".pak";
        first[name] = PatternBytes(1500000, 10 + i);
        second[name] = PatternBytes(1500000, 20 + i);  // same sizes: a file of two releases would show
    }
    first["vantor.exe"] = PatternBytes(400000, 1);
    second["vantor.exe"] = first["vantor.exe"];  // unchanged
    first["data/old only.pak"] = PatternBytes(300000, 2);
    second["data/new only.pak"] = PatternBytes(300000, 3);
    ASSERT_EQ(publish(release, first, "A"), "");  // sequence 2
    // Many launchers on one address, each run a new connection.
    ASSERT_EQ(start({"--connects-per-second", "10000", "--connections-per-address", "4095"}), "");
    ASSERT_NE(waitForLog("release 2 loaded\n"), std::string::npos) << server.logText();

    struct Launcher {
        GameUpdater updater;
        fs::path game;
        std::string firstRunVersion;
        bool done = false;
    };
    std::vector<std::unique_ptr<Launcher>> launchers;
    // Past its first megabyte each download waits for the publish, however fast the machine.
    SourceGate published = std::make_shared<std::atomic<bool>>(false);
    for (int i = 0; i < 4; ++i) {
        launchers.push_back(std::make_unique<Launcher>());
        Launcher& l = *launchers.back();
        l.game = temp.root / ("game" + std::to_string(i));
        fs::create_directories(l.game);
        holdBackAfter(l.updater, 1000000, published);
        l.updater.start("127.0.0.1", server.port, l.game.string() + "/", {}, {});
    }
    auto step = [](GameUpdater& u) {
        u.step();
        u.pumpFor(0.001);
    };
    // Each launcher gets into its download, then waits there (its connection up, its requests
    // in flight) while the release changes under it.
    for (auto& l : launchers) {
        double giveUpAt = MonotonicSeconds() + 20;
        while (!(l->updater.state() == UpdateState::Downloading && l->updater.bytesReceived() > 0) &&
               l->updater.state() != UpdateState::Failed && MonotonicSeconds() < giveUpAt)
            step(l->updater);
        ASSERT_EQ(l->updater.state(), UpdateState::Downloading) << l->updater.errorText();
        ASSERT_LT(l->updater.bytesReceived(), l->updater.downloadTotal());
        ASSERT_EQ(l->updater.list().version, "A");
    }

    size_t logFrom = server.logText().size();
    ASSERT_EQ(publish(release, second, "B"), "");
    published->store(true);
    const double publishedAt = MonotonicSeconds();
    // A launcher starting now asks for the list again and again until it names the new release.
    GameUpdater probe;
    fs::path probeGame = temp.root / "probe";
    fs::create_directories(probeGame);
    double gotNew = -1, loggedAt = -1;
    while (gotNew < 0 && MonotonicSeconds() < publishedAt + 20) {
        probe.start("127.0.0.1", server.port, probeGame.string() + "/", {"launcher.txt"}, {});
        while (probe.list().version.empty() && probe.state() != UpdateState::Failed &&
               probe.state() != UpdateState::UpToDate && MonotonicSeconds() < publishedAt + 20)
            step(probe);
        if (loggedAt < 0 && server.logText().find("release 3 loaded\n", logFrom) != std::string::npos)
            loggedAt = MonotonicSeconds();
        if (probe.list().version == "B") gotNew = MonotonicSeconds();
    }
    ASSERT_GE(gotNew, 0) << server.logText().substr(logFrom);
    std::cout << "[ figure ] the first launcher got the new release " << static_cast<int>((gotNew - publishedAt) * 1000)
              << " ms after vantor-release publish returned (the server logged \"release 3 loaded\" within "
              << static_cast<int>((loggedAt - publishedAt) * 1000) << " ms; it looks at the folder every second)"
              << std::endl;
    RecordProperty("first_launcher_on_new_release_ms", static_cast<int>((gotNew - publishedAt) * 1000));

    // Every launcher carries on: its run ends whole, and runs again until it is on release B.
    double giveUpAt = MonotonicSeconds() + 60;
    size_t done = 0;
    while (done < launchers.size() && MonotonicSeconds() < giveUpAt) {
        for (auto& l : launchers) {
            if (l->done) continue;
            GameUpdater& u = l->updater;
            step(u);
            if (u.state() == UpdateState::Failed) {
                ADD_FAILURE() << l->game << ": " << u.errorText();
                l->done = true;
                ++done;
                continue;
            }
            if (u.state() != UpdateState::ReadyToInstall && u.state() != UpdateState::UpToDate) continue;
            if (l->firstRunVersion.empty()) l->firstRunVersion = u.list().version;
            if (u.state() == UpdateState::ReadyToInstall && !u.installStaged(10)) {
                ADD_FAILURE() << l->game << ": " << u.errorText();
                l->done = true;
                ++done;
                continue;
            }
            if (u.list().version == "B") {
                l->done = true;
                ++done;
            } else {
                u.start("127.0.0.1", server.port, l->game.string() + "/", {}, {});
            }
        }
    }
    ASSERT_EQ(done, launchers.size()) << "the launchers did not finish in time";
    for (auto& l : launchers) {
        SCOPED_TRACE(l->game.string());
        EXPECT_EQ(l->firstRunVersion, "A") << "a download under way finishes from the release it began with";
        for (const auto& [name, bytes] : second) EXPECT_TRUE(ReadBytes(l->game / name) == bytes) << name;
    }
    EXPECT_EQ(server.logText().find("damaged"), std::string::npos);
    EXPECT_EQ(server.logText().find("couldn't read the release file"), std::string::npos) << server.logText();
}

}  // namespace
