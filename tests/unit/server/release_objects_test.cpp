// A release's chunk objects: written once, linked from the release before, and checked by verify.
#include "server/release_objects.h"
#include "server/key_files.h"
#include "server/release_files.h"
#include "server/served_release.h"
#include "update/chunk_object.h"

#include <gtest/gtest.h>

#include "tests/support/pattern_bytes.h"
#include "tests/support/temp_folder.h"

#include <sys/stat.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Publishes small releases into temporary folders, then checks which objects lie on disk, which
// are shared, and how VerifyRelease reports damage. DevSecret supplies the key that signs a
// release and DevPublicHex the one that checks it, so the two files in the source tree must stay a
// matching pair. The release functions return an empty string on success and an error text
// otherwise. The key helpers use EXPECT because gtest's ASSERT works only in functions that return
// void.
std::vector<uint8_t> DevSecret() {
    std::vector<uint8_t> secret;
    EXPECT_EQ(ReadKeyFile(std::string(VANTOR_SOURCE_DIR) + "/server/dev-keys/update-signing.secret", 64, secret), "");
    return secret;
}

// Turns the 32 key bytes into the hex text that VerifyRelease takes.
std::string DevPublicHex() {
    std::vector<uint8_t> key;
    EXPECT_EQ(ReadKeyFile(std::string(VANTOR_SOURCE_DIR) + "/server/dev-keys/update-signing.public", 32, key), "");
    return HexOf(key.data(), key.size());
}

TEST(ReleaseObjects, PublishStoresEveryChunkOnceAndVerifyReadsThemBack) {
    TempFolder dir;
    std::string big = PatternBytes(900 * 1024, 1);
    WriteBytes(dir.path("src/big.bin"), big);
    WriteBytes(dir.path("src/copy.bin"), big);  // the same chunks: stored once
    WriteBytes(dir.path("src/empty"), "");
    ASSERT_EQ(PublishRelease(dir.path("src"), dir.path("rel"), "1", std::nullopt, DevSecret(), {}), "");
    SignedText text = readSignedText(ReadBytes(dir.path("rel/signed-list.txt")));
    ASSERT_EQ(text.entries.size(), 3u);
    // Every file has a chunk list, even the empty one; the list is named by its digest as 64 hex
    // digits.
    for (const SignedEntry& e : text.entries) EXPECT_EQ(e.chunkList.size(), 64u) << e.name;
    // Equal contents give equal lists, so big.bin and copy.bin point to the same list object.
    EXPECT_EQ(text.entries[0].chunkList, text.entries[1].chunkList);

    // Cuts the source file again to learn how many chunks to expect, so the test does not fix a
    // number that depends on the cutting rules.
    ChunkList list;
    ASSERT_TRUE(cutFileChunks(dir.path("src/big.bin"), list));
    size_t objects = 0;
    for (const auto& f : fs::recursive_directory_iterator(dir.path("rel/objects")))
        if (f.is_regular_file()) ++objects;
    EXPECT_EQ(objects, list.chunks.size() + 2);  // big's chunks, one list for both copies, the empty list
    EXPECT_EQ(VerifyRelease(dir.path("rel"), DevPublicHex(), {}), "");
}

TEST(ReleaseObjects, AnObjectOfTheReleaseBeforeIsLinkedNotWrittenAgain) {
    TempFolder dir;
    std::string bytes = PatternBytes(40000, 2);
    std::span<const uint8_t> raw(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ChunkDigest digest = digestOfBytes(raw);
    ReleaseObjectWriter first(dir.path("old"), "");
    ASSERT_EQ(first.put(digest, raw), "");
    // Putting the same digest twice succeeds but writes nothing more, so the count stays at 1.
    ASSERT_EQ(first.put(digest, raw), "");
    EXPECT_EQ(first.objectsWritten(), 1u);
    // The second argument names the release before; the first writer got an empty one and had
    // nothing to link to.
    ReleaseObjectWriter second(dir.path("new"), dir.path("old"));
    ASSERT_EQ(second.put(digest, raw), "");
    EXPECT_EQ(second.objectsWritten(), 0u);
    EXPECT_EQ(second.objectsLinked(), 1u);
    struct stat a {
    }, b{};
    ASSERT_EQ(stat(dir.path("old/" + chunkObjectName(digest)).c_str(), &a), 0);
    ASSERT_EQ(stat(dir.path("new/" + chunkObjectName(digest)).c_str(), &b), 0);
    // The same inode number means a hard link: both names share one copy on disk. That needs one
    // file system, which the common temporary folder provides.
    EXPECT_EQ(a.st_ino, b.st_ino);
}

TEST(ReleaseObjects, VerifyRefusesDamagedOrMissingObjects) {
    TempFolder dir;
    WriteBytes(dir.path("src/a.bin"), PatternBytes(300 * 1024, 3));
    ASSERT_EQ(PublishRelease(dir.path("src"), dir.path("rel"), "1", std::nullopt, DevSecret(), {}), "");
    const SignedEntry entry = readSignedText(ReadBytes(dir.path("rel/signed-list.txt"))).entries.at(0);
    ChunkList list;
    ASSERT_TRUE(cutFileChunks(dir.path("src/a.bin"), list));
    ChunkDigest listDigest{};
    ASSERT_TRUE(chunkDigestFromHex(entry.chunkList, listDigest));
    // Takes the second chunk, so the file must be large enough to be cut into at least two.
    const std::string chunkPath = dir.path("rel/" + chunkObjectName(list.chunks[1].digest));
    const std::string listPath = dir.path("rel/" + chunkObjectName(listDigest));
    // Intact copies, from which the damaged objects are built and later restored.
    const std::string goodChunk = ReadBytes(chunkPath), goodList = ReadBytes(listPath);

    struct Case {
        const char* what;
        std::string path, bytes;  // what the object is replaced by; empty: removed
        const char* expected;
    } cases[] = {
        {"a chunk missing", chunkPath, "", "is missing"},
        {"a chunk truncated", chunkPath, goodChunk.substr(0, goodChunk.size() - 1), "wrong length"},
        {"a chunk with other bytes", chunkPath, goodChunk.substr(0, 100) + "x" + goodChunk.substr(101),
         "do not match its digest"},
        {"a chunk longer than its entry", chunkPath, goodChunk + "tail", "larger than it may be"},
        {"the chunk list missing", listPath, "", "is missing"},
        {"an object of an unknown kind", listPath, "\x07" + goodList.substr(1), "unknown kind"},
    };
    // The cases cover loss, a shorter or longer object, changed content of equal length, and a
    // changed first byte, which gives the object's kind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.bytes.empty())
            fs::remove(c.path);
        else
            WriteBytes(c.path, c.bytes);
        std::string err = VerifyRelease(dir.path("rel"), DevPublicHex(), {});
        EXPECT_NE(err.find(c.expected), std::string::npos) << err;
        // The error must also name the release file concerned, not only the damaged object.
        EXPECT_NE(err.find("a.bin"), std::string::npos) << err;
        // Restores both objects whichever one was damaged. The check that follows proves the
        // release is whole again, so the next case sees only its own damage.
        WriteBytes(chunkPath, goodChunk);
        WriteBytes(listPath, goodList);
        ASSERT_EQ(VerifyRelease(dir.path("rel"), DevPublicHex(), {}), "");
    }
    // A list that cannot describe the file it is named for.
    EXPECT_NE(VerifyFileObjects(dir.path("rel"), "a.bin", 300 * 1024 + 1, entry.digest, entry.chunkList), "");
    // The call above gives a size one byte too large; this one gives the right size but a
    // different file digest. Intact objects are not enough if they do not add up to the named
    // file.
    EXPECT_NE(VerifyFileObjects(dir.path("rel"), "a.bin", 300 * 1024, std::string(64, '0'), entry.chunkList), "");
}

}  // namespace
