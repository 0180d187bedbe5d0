// The record of other servers' keys: what a record file says about a presented key, and how
// remembering a server rewrites the file whole, keeping what was there.
#include <gtest/gtest.h>

#include <filesystem>

#include "net/known_servers.h"
#include "net/secure_channel.h"
#include "tests/support/temp_folder.h"

namespace {

std::array<uint8_t, 32> keyOf(uint8_t fill) {
    std::array<uint8_t, 32> key{};
    key.fill(fill);
    return key;
}

const std::string KeyA = toHex(keyOf(0xaa));
const std::string KeyB = toHex(keyOf(0xbb));

}  // namespace

TEST(KnownServers, WhatARecordSaysAboutAPresentedKey) {
    struct Case {
        const char* what;
        std::string record;
        KnownKeyVerdict verdict;  // for host "Play.Example.org", port 4000, key A
    };
    const std::vector<Case> cases = {
        {"an empty record", "", KnownKeyVerdict::FirstVisit},
        {"only other servers", "other.org:4000 " + KeyA + "\r\nplay.example.org:4001 " + KeyA + "\r\n",
         KnownKeyVerdict::FirstVisit},
        {"the same key", "play.example.org:4000 " + KeyA + "\r\n", KnownKeyVerdict::Known},
        {"another key", "play.example.org:4000 " + KeyB + "\r\n", KnownKeyVerdict::Changed},
        {"names in any letter case, LF ends, blanks around, no last line end",
         "# comment\n\n  PLAY.example.ORG:4000\t " + KeyA + "  ", KnownKeyVerdict::Known},
        {"upper-case hexadecimal", "play.example.org:4000 " + std::string(64, 'A') + "\n", KnownKeyVerdict::Known},
        {"a commented-out line names nobody", "#play.example.org:4000 " + KeyB + "\n", KnownKeyVerdict::FirstVisit},
        // A damaged line for this server is no licence to take whatever key comes.
        {"a key cut short", "play.example.org:4000 " + KeyA.substr(0, 62) + "\n", KnownKeyVerdict::Changed},
        {"no key at all", "play.example.org:4000\n", KnownKeyVerdict::Changed},
        {"a key with trailing garbage", "play.example.org:4000 " + KeyA + " x\n", KnownKeyVerdict::Changed},
        {"a name with a NUL byte is another name", std::string("play.example.org:4000\0 ", 23) + KeyB + "\n",
         KnownKeyVerdict::FirstVisit},
        {"a line naming it twice, one of them right",
         "play.example.org:4000 " + KeyB + "\r\nplay.example.org:4000 " + KeyA + "\r\n", KnownKeyVerdict::Known},
        {"binary garbage", std::string("\xff\x00\r\r\n\x01 \t#", 9) + std::string(5000, 'z'),
         KnownKeyVerdict::FirstVisit},
    };
    TempFolder temp("known-servers");
    KnownServers known;
    known.setRecordFile(temp.path("known-servers.txt"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(known.recordFile(), c.record);
        EXPECT_EQ(known.check("Play.Example.org", 4000, keyOf(0xaa)), c.verdict);
    }
}

TEST(KnownServers, ARecordThatCannotBeReadWholeTrustsNothing) {
    TempFolder temp("known-servers");
    KnownServers known;
    known.setRecordFile(temp.path("known-servers.txt"));
    EXPECT_EQ(known.check("a.org", 1, keyOf(1)), KnownKeyVerdict::FirstVisit) << "no file yet";

    // One byte over the limit, even with the right line at its start.
    std::string big = "a.org:1 " + toHex(keyOf(1)) + "\n";
    big.resize(KnownServersFileLimit + 1, '#');
    WriteBytes(known.recordFile(), big);
    EXPECT_EQ(known.check("a.org", 1, keyOf(1)), KnownKeyVerdict::Unreadable);
    std::error_code error;
    EXPECT_FALSE(known.remember("b.org", 2, keyOf(2), error));
    EXPECT_TRUE(error);
    EXPECT_EQ(std::filesystem::file_size(known.recordFile()), KnownServersFileLimit + 1) << "left as it was";

    // A folder where the file should be.
    std::filesystem::remove(known.recordFile());
    std::filesystem::create_directory(known.recordFile());
    EXPECT_EQ(known.check("a.org", 1, keyOf(1)), KnownKeyVerdict::Unreadable);
}

TEST(KnownServers, RememberingAddsALineAndKeepsEverythingElse) {
    TempFolder temp("known-servers");
    KnownServers known;
    known.setRecordFile(temp.path("data/VantorLauncher/known-servers.txt"));
    std::error_code error;
    ASSERT_TRUE(known.remember("Play.Example.org", 4000, keyOf(0xaa), error)) << error.message();
    const std::string first = ReadBytes(known.recordFile());
    EXPECT_EQ(first.substr(0, 1), "#") << "a new record explains itself";
    EXPECT_NE(first.find("\r\nplay.example.org:4000 " + KeyA + "\r\n"), std::string::npos) << first;
    if (std::filesystem::path::preferred_separator == '/') {  // Windows files have no mode bits
        EXPECT_EQ(std::filesystem::status(known.recordFile()).permissions() & std::filesystem::perms::others_all,
                  std::filesystem::perms::none);
    }

    // Another launcher's reading of the same file, as after a restart.
    KnownServers later;
    later.setRecordFile(known.recordFile());
    EXPECT_EQ(later.check("play.example.org", 4000, keyOf(0xaa)), KnownKeyVerdict::Known);
    EXPECT_EQ(later.check("play.example.org", 4000, keyOf(0xbb)), KnownKeyVerdict::Changed);

    // A hand-edited file without its last line end, and a line the launcher cannot read.
    WriteBytes(known.recordFile(), first + "odd line\nb.org:1 " + KeyB);
    ASSERT_TRUE(known.remember("::1", 27778, keyOf(0xbb), error)) << error.message();
    EXPECT_EQ(ReadBytes(known.recordFile()), first + "odd line\nb.org:1 " + KeyB + "\r\n[::1]:27778 " + KeyB + "\r\n");
    EXPECT_EQ(later.check("b.org", 1, keyOf(0xbb)), KnownKeyVerdict::Known);
    EXPECT_EQ(later.check("::1", 27778, keyOf(0xbb)), KnownKeyVerdict::Known);

    // Nothing but the record itself is left in its folder.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(known.recordFile()).parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(KnownServers, AKeyThatCannotBeWrittenIsStillHeldForThisRun) {
    TempFolder temp("known-servers");
    struct Case {
        const char* what;
        std::string recordFile;  // relative to temp; empty: no file at all
        std::string host;
        bool written;
    };
    WriteBytes(temp.path("blocker"), "a file where the folder should be");
    const std::vector<Case> cases = {
        {"no record file", "", "a.org", true},
        {"its folder cannot be made", "blocker/known-servers.txt", "a.org", false},
        // A host that would break its line, or start another, is never written.
        {"a host with a line break", "known-servers.txt", "a.org:1 " + KeyB + "\r\nb.org", false},
        {"a host with a space", "known-servers.txt", "a b", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KnownServers known;
        if (!c.recordFile.empty()) known.setRecordFile(temp.path(c.recordFile));
        std::error_code error;
        EXPECT_EQ(known.remember(c.host, 7, keyOf(0xaa), error), c.written);
        EXPECT_EQ(known.check(c.host, 7, keyOf(0xaa)), KnownKeyVerdict::Known);
        EXPECT_EQ(known.check(c.host, 7, keyOf(0xbb)), KnownKeyVerdict::Changed);
        EXPECT_EQ(known.check(c.host, 8, keyOf(0xbb)), KnownKeyVerdict::FirstVisit) << "per port";
        if (!c.recordFile.empty()) {
            EXPECT_FALSE(std::filesystem::exists(temp.path("known-servers.txt")));
        }
    }
}

TEST(KnownServers, RecordNames) {
    EXPECT_EQ(knownServerName("Play.Example.ORG", 27778), "play.example.org:27778");
    EXPECT_EQ(knownServerName("127.0.0.1", 4000), "127.0.0.1:4000");
    EXPECT_EQ(knownServerName("fe80::1", 4000), "[fe80::1]:4000");
}
