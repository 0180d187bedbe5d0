// Walking a source folder into release entries, and the names and sizes the launcher could never take.
#include "server/key_files.h"
#include "server/release_files.h"

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

#include <filesystem>

namespace {

// Each row pairs a name with whether ReleaseNameProblem must return an empty text, which means the
// name is acceptable. Two dots are refused only as a whole path component, with either kind of
// slash around them: "a/.." and "a\..\b" fail, while "..data" and "a/..b/c" pass. The length limit
// is inclusive, so 255 bytes pass and 256 do not.
TEST(ReleaseNames, WhatTheLauncherRefuses) {
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {
        {"vantor.exe", true},
        {"data/a b/c.txt", true},
        {"..data", true},
        {"a/..b/c", true},
        {"", false},
        {"/etc/passwd", false},
        {"\\share", false},
        {"C:game.exe", false},
        {"../up", false},
        {"a/../b", false},
        {"a\\..\\b", false},
        {"a/..", false},
        {"line\nbreak", false},
        {"cr\rname", false},
        {std::string(255, 'n'), true},
        {std::string(256, 'n'), false},
    };
    for (const Case& c : cases) EXPECT_EQ(ReleaseNameProblem(c.name).empty(), c.ok) << c.name;
}

TEST(ReleaseWalk, RelativeSlashNamesInByteOrder) {
    TempFolder dir;
    WriteBytes(dir.path("src/b.txt"), "b");
    WriteBytes(dir.path("src/B.txt"), "B");
    WriteBytes(dir.path("src/a/z/deep.bin"), "deep");
    WriteBytes(dir.path("src/a.txt"), "");
    // The empty folder and the link are here to be left out: neither is in the expected names, and
    // the walk still succeeds.
    std::filesystem::create_directories(dir.path("src/empty-folder"));
    std::filesystem::create_symlink(dir.path("src/b.txt"), dir.path("src/link.txt"));
    std::vector<SourceFile> files;
    ASSERT_EQ(WalkSourceFolder(dir.path("src"), files), "");
    std::vector<std::string> names;
    for (const SourceFile& f : files) names.push_back(f.name);
    // Plain byte order puts "B.txt" before "a.txt" (0x42 before 0x61) and "a.txt" before
    // "a/z/deep.bin", because '.' is 0x2e and '/' is 0x2f. Sorting without regard to case, or
    // listing folder by folder, could give another order.
    EXPECT_EQ(names, (std::vector<std::string>{"B.txt", "a.txt", "a/z/deep.bin", "b.txt"}));
    EXPECT_EQ(files[2].size, 4u);
}

TEST(ReleaseWalk, RefusesWhatTheLauncherCouldNeverAcceptNamingTheFile) {
    {
        TempFolder dir;
        WriteBytes(dir.path("src/ok.txt"), "x");
        WriteBytes(dir.path("src/bad\nname.txt"), "x");
        std::vector<SourceFile> files;
        std::string err = WalkSourceFolder(dir.path("src"), files);
        // The message must hold the name as it is on disk, line break included, along with the
        // reason.
        EXPECT_NE(err.find("bad\nname.txt"), std::string::npos) << err;
        EXPECT_NE(err.find("line break"), std::string::npos) << err;
    }
    {
        TempFolder dir;
        // The name relative to src is 120 + 1 + 120 + 1 + 20 = 262 bytes, over the limit of 255,
        // while each component stays short enough for common file systems to create it.
        std::string deep = "src/" + std::string(120, 'd') + "/" + std::string(120, 'e') + "/" + std::string(20, 'f');
        WriteBytes(dir.path(deep), "x");
        std::vector<SourceFile> files;
        EXPECT_NE(WalkSourceFolder(dir.path("src"), files).find("255"), std::string::npos);
    }
    {
        TempFolder dir;
        WriteBytes(dir.path("src/huge.bin"), "");
        std::filesystem::resize_file(dir.path("src/huge.bin"), 1ULL << 31);  // sparse: no real disk use
        std::vector<SourceFile> files;
        std::string err = WalkSourceFolder(dir.path("src"), files);
        EXPECT_NE(err.find("huge.bin"), std::string::npos) << err;
        // 2^31 bytes was refused above; 2^31 - 1, the largest signed 32-bit value, is the last
        // size that passes.
        std::filesystem::resize_file(dir.path("src/huge.bin"), (1ULL << 31) - 1);
        EXPECT_EQ(WalkSourceFolder(dir.path("src"), files), "") << "one byte less is fine";
    }
    std::vector<SourceFile> files;
    // A missing folder has to come back as an error text, not as an empty but successful walk.
    EXPECT_NE(WalkSourceFolder("/nonexistent/vantor-source", files), "");
}

TEST(ReleasePublish, RefusesBadVersionsAndAFolderInsideTheSource) {
    TempFolder dir;
    WriteBytes(dir.path("src/a.txt"), "a");
    std::vector<uint8_t> secret;
    // Stops the test on failure, since the publishes below are all given this 64-byte key.
    ASSERT_EQ(ReadKeyFile(std::string(VANTOR_SOURCE_DIR) + "/server/dev-keys/update-signing.secret", 64, secret), "");
    EXPECT_NE(PublishRelease(dir.path("src"), dir.path("rel"), "", std::nullopt, secret, {}), "");
    // The signed list is made of lines, so a line break in the version would put a second line of
    // the caller's choosing into it.
    EXPECT_NE(PublishRelease(dir.path("src"), dir.path("rel"), "1.0\nversion 2", std::nullopt, secret, {}), "");
    // A release written inside its own source would be picked up as source files by the next walk.
    EXPECT_NE(PublishRelease(dir.path("src"), dir.path("src/rel"), "1.0", std::nullopt, secret, {}), "");
    std::vector<PublishProgress> seen;
    // Two of the refused calls named this same target folder, so this also shows that a refusal
    // leaves nothing there that blocks a later publish.
    ASSERT_EQ(PublishRelease(dir.path("src"), dir.path("rel"), "1.0", std::nullopt, secret,
                             [&](const PublishProgress& p) { seen.push_back(p); }),
              "");
    ASSERT_FALSE(seen.empty());
    // The last report has to carry the final totals: one file, holding the single byte "a".
    EXPECT_EQ(seen.back().filesDone, 1u);
    EXPECT_EQ(seen.back().bytesDone, 1u);
    // rfind with position 0 can match only at the very start, so a result of 0 means the text
    // begins with this line, and anything else is npos.
    EXPECT_EQ(ReadBytes(dir.path("rel/signed-list.txt")).rfind("version 1.0\n", 0), 0u);
    EXPECT_EQ(ReadBytes(dir.path("rel/files/a.txt")), "a");

    // Mirrors are signed lines; a URL a launcher could not use is refused before anything is written.
    for (const char* bad : {"ftp://m.example/", "https://m.example/a b", "m.example", "https://", "http://a\n"})
        EXPECT_NE(PublishRelease(dir.path("src"), dir.path("rel2"), "1.0", std::nullopt, secret, {}, nullptr, {bad})
                      .find("must be an http:// or https:// URL"),
                  std::string::npos)
            << bad;
    // Has to come before the publish below, which creates rel2 itself.
    EXPECT_FALSE(std::filesystem::exists(dir.path("rel2")));
    std::vector<std::string> mirrors = {"https://cdn.example/vantor/", "http://10.1.2.3:8080"};
    ASSERT_EQ(PublishRelease(dir.path("src"), dir.path("rel2"), "1.0", std::nullopt, secret, {}, nullptr, mirrors), "");
    // Read back from the signed text, the mirrors must be unchanged and in the order given, with
    // or without a trailing slash.
    EXPECT_EQ(readSignedText(ReadBytes(dir.path("rel2/signed-list.txt"))).mirrors, mirrors);
}

TEST(ReleasePublish, EachReleaseCountsAboveTheOneItReplaces) {
    TempFolder dir;
    std::vector<uint8_t> secret;
    ASSERT_EQ(ReadKeyFile(std::string(VANTOR_SOURCE_DIR) + "/server/dev-keys/update-signing.secret", 64, secret), "");
    WriteBytes(dir.path("src/a.txt"), "one");
    // Reads the file again at each call, so every check sees the list that is in place at that
    // moment.
    auto signedText = [&] { return ReadBytes(dir.path("rel/signed-list.txt")); };
    uint64_t published = 0;
    ASSERT_EQ(PublishRelease(dir.path("src"), dir.path("rel"), "1.0", std::nullopt, secret, {}, &published), "");
    EXPECT_EQ(published, 1u);
    EXPECT_EQ(signedText().rfind("version 1.0\nsequence 1\n", 0), 0u);

    // Publishing over a release replaces it whole, one sequence higher.
    WriteBytes(dir.path("src/a.txt"), "two");
    WriteBytes(dir.path("src/b.txt"), "bee");
    // The trailing slash must still mean the same folder. Appending a suffix to "rel/" as plain
    // text would give a path inside the release instead of one beside it.
    ASSERT_EQ(PublishRelease(dir.path("src"), dir.path("rel/"), "1.1", std::nullopt, secret, {}, &published), "");
    EXPECT_EQ(published, 2u);
    EXPECT_EQ(signedText().rfind("version 1.1\nsequence 2\n", 0), 0u);
    EXPECT_EQ(ReadBytes(dir.path("rel/files/a.txt")), "two");
    EXPECT_EQ(ReadBytes(dir.path("rel/files/b.txt")), "bee");
    EXPECT_FALSE(std::filesystem::exists(dir.path("rel.publishing")));
    EXPECT_FALSE(std::filesystem::exists(dir.path("rel.previous")));

    // A chosen sequence must pass the one in place; a refused publish leaves the release as it was.
    std::string before = signedText();
    // 2 is the sequence already in place, so an equal number is refused as well: a chosen one has
    // to be strictly higher.
    EXPECT_NE(PublishRelease(dir.path("src"), dir.path("rel"), "0.9", 2, secret, {}).find("above 2"),
              std::string::npos);
    EXPECT_NE(PublishRelease(dir.path("src"), dir.path("rel"), "0.9", 0, secret, {}), "");
    EXPECT_EQ(signedText(), before);
    // Gaps are allowed, here from 2 to 40, and the version text may go back from 1.1 to 0.9,
    // because only the sequence has to rise.
    ASSERT_EQ(PublishRelease(dir.path("src"), dir.path("rel"), "0.9", 40, secret, {}, &published), "");
    EXPECT_EQ(published, 40u);
    EXPECT_EQ(readSignedText(signedText()).signedSequence, 40u);

    // A release signed before sequences counts as 0; a folder that is no release is refused.
    ASSERT_EQ(PublishRelease(dir.path("src"), dir.path("old"), "0.1", std::nullopt, secret, {}), "");
    std::string unnumbered = ReadBytes(dir.path("old/signed-list.txt"));
    // The erased line is 11 bytes long with its line break, which leaves a list without any
    // sequence. The next publish counts from 0 and so gets 1 again.
    unnumbered.erase(unnumbered.find("sequence 1\n"), 11);
    WriteBytes(dir.path("old/signed-list.txt"), unnumbered);
    ASSERT_EQ(PublishRelease(dir.path("src"), dir.path("old"), "0.2", std::nullopt, secret, {}, &published), "");
    EXPECT_EQ(published, 1u);
    WriteBytes(dir.path("other/notes.txt"), "mine");
    EXPECT_NE(PublishRelease(dir.path("src"), dir.path("other"), "1.0", std::nullopt, secret, {}), "");
    // The refusal must also leave the stranger's folder untouched.
    EXPECT_EQ(ReadBytes(dir.path("other/notes.txt")), "mine");
}

TEST(KeyFiles, KeygenWritesPrivateSecretsAndNeverOverwrites) {
    TempFolder dir;
    ASSERT_EQ(GenerateKeys(dir.path("keys")), "");
    namespace fs = std::filesystem;
    for (const char* secret : {"update-signing.secret", "server.secret"}) {
        fs::perms p = fs::status(dir.path("keys/") + secret).permissions();
        // Masks out the owner's bits: no group or other permission may be set, whatever the owner
        // is allowed.
        EXPECT_EQ(p & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << secret;
    }
    std::vector<uint8_t> key;
    EXPECT_EQ(ReadKeyFile(dir.path("keys/update-signing.secret"), 64, key), "");
    EXPECT_EQ(ReadKeyFile(dir.path("keys/server.secret"), 32, key), "");
    EXPECT_NE(ReadKeyFile(dir.path("keys/server.secret"), 64, key), "") << "the length is checked";
    std::string before = ReadBytes(dir.path("keys/server.secret"));
    // A second run into the same folder must fail, and the comparison with the bytes read before
    // shows that it failed without replacing the key.
    EXPECT_NE(GenerateKeys(dir.path("keys")), "");
    EXPECT_EQ(ReadBytes(dir.path("keys/server.secret")), before);
}

}  // namespace
