// The signed list: the text's reader, the signature check against the independent vectors, the
// name filter, both content hashes and the five message layouts.
#include "update/signed_list.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "net/secure_channel.h"
#include "update/content_hash.h"
#include "update/update_messages.h"
#include "update_test_support.h"

namespace {

// The reference points into the parsed vectors, so the tests below read the same node: the text,
// its signature, the key, the files and the encoded messages belong together, and a test that
// swaps one of them for its own value expects a mismatch.
const Json& signedListVector() { return protocolVectors()["signedList"]; }

// Builds the list by decoding the vector's own message, so the signature tests run on what a
// launcher would receive. The decoder's result is dropped here; a refused message leaves no
// entries, which the tests that assert three entries would show.
SignedFileList vectorList() {
    SignedFileList list;
    decodeUpdateList(fromHex(signedListVector()["updateListMessage"].text), list);
    return list;
}

// One text and what the reader makes of it. A row that leaves out sequence and mirrors expects
// none, so the plain rows also show that no other line is taken for one of those.
struct ReaderCase {
    const char* what;
    std::string text;
    std::string version;
    // Written as digest, size, name and chunk list. A row that stops after the name expects an
    // empty chunk list, and the loop compares that too.
    std::vector<SignedEntry> entries;
    std::optional<uint64_t> sequence = std::nullopt;
    std::vector<std::string> mirrors = {};
};

// The reader never fails: a line it can't use is passed over and the rest still counts. A file
// line is cut at its first two spaces and the name is all that follows, so " 3 a b" after a digest
// gives size 3 and the name "a b". A line with fewer than two spaces is no file line, whatever it
// starts with.
TEST(SignedText, ReadsVersionAndFileLines) {
    // The reader takes any first word as a digest, as the rows with "d", "bb" and "sequence" show;
    // only a chunks line has its digits checked.
    const std::string d = std::string(64, 'a');
    // Two different chunk list digests, so the row with a second chunks line can tell that the
    // first one, c, stays and e is dropped.
    const std::string c = std::string(64, 'c'), e = std::string(64, 'e');
    std::vector<ReaderCase> cases = {
        {"plain", "version 1.0\n" + d + " 12 game.exe\n", "1.0", {{d, 12, "game.exe"}}},
        {"last line without a line end", "version 2\n" + d + " 3 a b", "2", {{d, 3, "a b"}}},
        {"a name listed twice keeps both lines, in order",
         "version 1\n" + d + " 1 x\nbb 2 x\n",
         "1",
         {{d, 1, "x"}, {"bb", 2, "x"}}},
        {"CR line ends stay in version and name", "version 1.0\r\n" + d + " 5 a.txt\r\n", "1.0\r", {{d, 5, "a.txt\r"}}},
        {"empty version", "version \n", "", {}},
        {"trailing space is part of the version", "version 1.0 \n", "1.0 ", {}},
        {"a later version line replaces an earlier one", "version 1\nversion 2\n", "2", {}},
        {"an empty name", d + " 0 \n", "", {{d, 0, ""}}},
        {"space as the last byte is no file line", "abc \n", "", {}},
        {"one space only is no file line", "abc 12\n", "", {}},
        {"size with sign and leading tab", "d \t-7 n\n", "", {{"d", -7, "n"}}},
        {"size without digits is 0", "d x1 n\n", "", {{"d", 0, "n"}}},
        {"size above the range is clamped", "d 99999999999 n\n", "", {{"d", 2147483647, "n"}}},
        {"digits stop at the first other byte", "d 12ab n\n", "", {{"d", 12, "n"}}},
        {"sequence", "version 1\nsequence 7\n", "1", {}, 7},
        {"sequence 0 and the largest", "sequence 0\nsequence 18446744073709551615\n", "", {}, UINT64_MAX},
        {"a later sequence line replaces an earlier one", "sequence 9\nsequence 3\n", "", {}, 3},
        {"no sequence beyond 64 bits, signs, CR or nothing",
         "sequence 18446744073709551616\nsequence -1\nsequence +1\nsequence 1\r\nsequence \nSequence 1\n",
         "",
         {}},
        {"a second space makes it a file line", "sequence 4 x\n", "", {{"sequence", 4, "x"}}},
        {"a chunks line names the chunk list of the file line before it",
         "version 1\n" + d + " 5 a\nchunks " + c + "\n" + d + " 6 b\n",
         "1",
         {{d, 5, "a", c}, {d, 6, "b"}}},
        {"a chunks line anywhere else, or a second one, names nothing",
         "chunks " + c + "\n" + d + " 5 a\nchunks " + c + "\nchunks " + e + "\n",
         "",
         {{d, 5, "a", c}}},
        {"a chunks line needs exactly 64 lowercase hex digits",
         d + " 5 a\nchunks " + c.substr(1) + "\n" + d + " 6 b\nchunks " + std::string(64, 'C') + "\n",
         "",
         {{d, 5, "a"}, {d, 6, "b"}}},
        {"mirror lines in order, between file lines too",
         "mirror https://cdn.example/vantor/\n" + d + " 5 a\nmirror http://10.0.0.7:8080/rel\n",
         "",
         {{d, 5, "a"}},
         std::nullopt,
         {"https://cdn.example/vantor/", "http://10.0.0.7:8080/rel"}},
        {"no mirror for another scheme, no host, a control byte, CR, upper case or a second space",
         "mirror ftp://a/\nmirror file:///etc\nmirror https://\nmirror http:///x\nmirror https://a\tb\n"
         "mirror https://a\r\nMIRROR https://a\nmirror HTTPS://a\nmirror  https://a\n",
         "",
         {{"mirror", 0, "https://a"}}},
        {"a URL with a space makes it a file line", "mirror https://a b\n", "", {{"mirror", 0, "b"}}},
        {"a mirror named again, with or without its closing slash, is one mirror",
         "mirror https://a/r\nmirror https://b/\nmirror https://a/r/\nmirror https://b\nmirror https://a/r\n",
         "",
         {},
         std::nullopt,
         {"https://a/r", "https://b/"}},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        SignedText read = readSignedText(c.text);
        EXPECT_EQ(read.signedVersion, c.version);
        // Compares optionals, so a text without a usable sequence must give none; a 0 in its place
        // would fail here.
        EXPECT_EQ(read.signedSequence, c.sequence);
        EXPECT_EQ(read.mirrors, c.mirrors);
        // An assertion that ends the test, because the loop below indexes read.entries by the
        // expected count and would run past the end of a shorter result.
        ASSERT_EQ(read.entries.size(), c.entries.size());
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(read.entries[i].digest, c.entries[i].digest);
            EXPECT_EQ(read.entries[i].size, c.entries[i].size);
            EXPECT_EQ(read.entries[i].name, c.entries[i].name);
            EXPECT_EQ(read.entries[i].chunkList, c.entries[i].chunkList);
        }
    }
}

// The formatter and the reader must agree, since the signature covers the formatted text and the
// launcher acts on what it reads back from it.
TEST(SignedText, FormatReadsBack) {
    // The first entry has a space in its name and a chunk list, the second has size 0 and no chunk
    // list. The second must not pick up the chunks line of the first.
    std::vector<SignedEntry> entries = {{std::string(64, 'f'), 3000, "data/level 1.pak", std::string(64, 'b')},
                                        {std::string(64, '0'), 0, "empty"}};
    SignedText read = readSignedText(formatSignedText("1.2.3 (build 77)", 12, entries));
    EXPECT_EQ(read.signedVersion, "1.2.3 (build 77)");
    EXPECT_EQ(read.signedSequence, 12u);
    // A missing sequence has to survive the round trip as missing, not come back as 0.
    EXPECT_EQ(readSignedText(formatSignedText("1", std::nullopt, entries)).signedSequence, std::nullopt);
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.entries[0].name, "data/level 1.pak");
    EXPECT_EQ(read.entries[0].chunkList, std::string(64, 'b'));
    EXPECT_EQ(read.entries[1].chunkList, "");
    EXPECT_EQ(read.entries[1].size, 0);

    std::vector<std::string> mirrors = {"https://a.example/r/", "http://b.example:81"};
    std::string mirrored = formatSignedText("1", 3, entries, mirrors);
    // Everything before the first file's digest is the head of the text. It is compared byte for
    // byte, which fixes the order version, sequence, mirrors and shows that a mirror is written as
    // given, with or without a closing slash.
    EXPECT_EQ(mirrored.substr(0, mirrored.find(entries[0].digest)),
              "version 1\nsequence 3\nmirror https://a.example/r/\nmirror http://b.example:81\n");
    read = readSignedText(mirrored);
    EXPECT_EQ(read.mirrors, mirrors);
    EXPECT_EQ(read.entries.size(), 2u);
}

// The one fully matching set of text, signature, key and list. The failures below each start from
// it.
TEST(VerifySignedList, TheVectorsTextVerifiesAgainstItsList) {
    const Json& v = signedListVector();
    SignedFileList list = vectorList();
    ASSERT_EQ(list.entries.size(), 3u);
    std::vector<SignedEntry> signedEntries;
    // The text is kept as hex in the vectors because the signature covers its exact bytes, line
    // ends and spaces included.
    ASSERT_TRUE(verifySignedList(hexToText(v["signedText"].text), fromHex(v["signature"].text),
                                 v["updateSigningKey"].text, list, signedEntries));
    ASSERT_EQ(signedEntries.size(), 3u);
    const SignedEntry* pak = findSignedEntry(signedEntries, "data/level 1.pak");
    ASSERT_NE(pak, nullptr);
    // Hashes the file's bytes again instead of comparing two stored strings, so the signed digest
    // is shown to be the one contentDigest computes for the same file.
    EXPECT_EQ(pak->digest, contentDigest(hexToText(v["files"][1]["bytes"].text)));
}

// Each row changes one argument of the call that succeeds in the test above, so a refusal can only
// come from that change.
TEST(VerifySignedList, Failures) {
    const Json& v = signedListVector();
    const std::string text = hexToText(v["signedText"].text);
    const std::vector<uint8_t> signature = fromHex(v["signature"].text);
    const std::string key = v["updateSigningKey"].text;
    SignedFileList list = vectorList();

    // A detached signature is 64 bytes, and libsodium's verify call takes it as a bare pointer
    // without a length. The length therefore has to be checked first: 63 bytes would be read past
    // their end, and the last of 65 would go unnoticed.
    std::vector<uint8_t> shortSignature(signature.begin(), signature.end() - 1);
    std::vector<uint8_t> longSignature = signature;
    longSignature.push_back(0);
    std::vector<uint8_t> flipped = signature;
    flipped[10] ^= 1;
    SignedFileList otherVersion = list;
    // From here on the signature itself is good and only the list disagrees with the text.
    // Versions are compared as whole strings, so one trailing space is a difference.
    otherVersion.version += " ";
    SignedFileList otherSize = list;
    otherSize.entries[0].size += 1;
    SignedFileList unsignedName = list;
    // The signed text holds digest, size and name but no quickHash, so the 0 here plays no part;
    // the entry is refused because no signed line has its name.
    unsignedName.entries.push_back({"extra.dat", 1, 0});
    std::string upperKey = key;
    for (char& c : upperKey) c = static_cast<char>(toupper(c));

    // The row "another key" needs a well-formed key that differs from the vector's. It takes the
    // built-in one, or 64 times '1' should the built-in key be the vector's own.
    struct Case {
        const char* what;
        std::string text;
        std::vector<uint8_t> signature;
        std::string key;
        SignedFileList list;
    } cases[] = {
        {"tampered text", hexToText(v["tamperedSignedText"].text), signature, key, list},
        {"63-byte signature", text, shortSignature, key, list},
        {"65-byte signature", text, longSignature, key, list},
        {"flipped signature bit", text, flipped, key, list},
        {"another key", text, signature,
         std::string(UpdateSigningKey()) == key ? std::string(64, '1') : std::string(UpdateSigningKey()), list},
        {"key of 63 characters", text, signature, key.substr(1), list},
        {"key with a character that is not hex", text, signature, key.substr(0, 63) + "g", list},
        {"version with a trailing space", text, signature, key, otherVersion},
        {"size differs", text, signature, key, otherSize},
        {"a kept entry the text does not name", text, signature, key, unsignedName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Filled beforehand to show that a failed check empties the output. A caller that reuses
        // its vector must not be left with entries from an earlier list.
        std::vector<SignedEntry> signedEntries = {{"left", 1, "over"}};
        EXPECT_FALSE(verifySignedList(c.text, c.signature, c.key, c.list, signedEntries));
        EXPECT_TRUE(signedEntries.empty());
    }
    // Upper-case hex decodes to the same key: sodium_hex2bin takes both cases.
    std::vector<SignedEntry> signedEntries;
    EXPECT_TRUE(verifySignedList(text, signature, upperKey, list, signedEntries));
}

// These texts are signed here with a fresh key pair, so the signature is good in each row and a
// refusal comes from what the text says.
TEST(VerifySignedList, TheTextsOwnRules) {
    // libsodium has to be initialised before its other functions are called.
    ASSERT_TRUE(ensureSodium());
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES], secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);
    // Two hex digits per key byte and one more char for the terminating zero that sodium_bin2hex
    // writes: 2 * 32 + 1 = 65.
    char keyHex[2 * crypto_sign_PUBLICKEYBYTES + 1];
    sodium_bin2hex(keyHex, sizeof keyHex, publicKey, sizeof publicKey);
    const std::string a = contentDigest(std::string("a")), b = contentDigest(std::string("b"));
    SignedFileList list;
    list.version = "1.0";
    // Size 1 belongs to digest a, while the rows give digest b size 2, so the size tells which of
    // two lines was used. With a first, 1 equals 1 and the list verifies; with b first, 2 differs
    // from 1 and it fails, although the later line would match.
    list.entries = {{"x.pak", 1, quickHash(std::string("a"))}};

    struct Case {
        const char* what;
        std::string text;
        bool verifies;
    } cases[] = {
        {"plain", "version 1.0\n" + a + " 1 x.pak\n", true},
        {"a name listed twice: the first line's size counts", "version 1.0\n" + a + " 1 x.pak\n" + b + " 2 x.pak\n",
         true},
        {"a name listed twice: a wrong first size fails", "version 1.0\n" + b + " 2 x.pak\n" + a + " 1 x.pak\n", false},
        {"CR line ends", "version 1.0\r\n" + a + " 1 x.pak\r\n", false},
        {"an empty version", "version \n" + a + " 1 x.pak\n", false},
        {"no version line", a + " 1 x.pak\n", false},
        {"a trailing space", "version 1.0 \n" + a + " 1 x.pak\n", false},
        {"another case", "version 1.0\n" + a + " 1 X.pak\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> signature(crypto_sign_BYTES);
        // The length output may be null, as a detached signature has a fixed size.
        crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(c.text.data()),
                             c.text.size(), secretKey);
        std::vector<SignedEntry> signedEntries;
        EXPECT_EQ(verifySignedList(c.text, signature, keyHex, list, signedEntries), c.verifies);
        if (c.verifies) {
            const SignedEntry* entry = findSignedEntry(signedEntries, "x.pak");
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->digest, a);  // Digest lookups take the first line too
        }
    }

    // The sequence and the mirrors come out of a verified text only.
    std::string numbered = "version 1.0\nsequence 5\nmirror https://m.example/\n" + a + " 1 x.pak\n";
    std::vector<uint8_t> signature(crypto_sign_BYTES);
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(numbered.data()),
                         numbered.size(), secretKey);
    std::vector<SignedEntry> signedEntries;
    // Starts with values the text doesn't hold, so the checks below see that the call replaced
    // them instead of leaving or extending them.
    std::optional<uint64_t> sequence = 99;
    std::vector<std::string> mirrors = {"stale"};
    EXPECT_TRUE(verifySignedList(numbered, signature, keyHex, list, signedEntries, &sequence, nullptr, &mirrors));
    EXPECT_EQ(sequence, 5u);
    EXPECT_EQ(mirrors, std::vector<std::string>{"https://m.example/"});
    // The text still says sequence 5 and names its mirror, and both variables hold them from the
    // call before. After the failed check they must be empty, so that nothing from an unverified
    // text is acted on.
    signature[0] ^= 1;
    EXPECT_FALSE(verifySignedList(numbered, signature, keyHex, list, signedEntries, &sequence, nullptr, &mirrors));
    EXPECT_EQ(sequence, std::nullopt);
    EXPECT_TRUE(mirrors.empty());
}

// The check goes from the list to the text and not back: a kept entry needs a signed line, but a
// signed line needs no entry. Otherwise a run that filters some files out could not verify the
// release's text.
TEST(VerifySignedList, TheTextMayNameMoreFilesThanTheKeptList) {
    const Json& v = signedListVector();
    SignedFileList list = vectorList();
    list.entries.erase(list.entries.begin());  // vantor.exe left out of this run
    std::vector<SignedEntry> signedEntries;
    EXPECT_TRUE(verifySignedList(hexToText(v["signedText"].text), fromHex(v["signature"].text),
                                 v["updateSigningKey"].text, list, signedEntries));
}

// Names come from the source and are joined to the game folder, so one that could lead out of it
// is refused, even "a/..", which would not. Components of dots and trailing spaces go too, since
// Windows drops those at the end of a name. The updater's own names are reserved in any case, but
// only as the first component: "data/update/x.pak" is kept.
TEST(KeepEntry, Filters) {
    const std::vector<std::string> none;
    // Both lists match by exact case, unlike the reserved names: "Launcher.txt" is not
    // "launcher.txt", and leaving out "VantorLauncher.exe" keeps "vantorlauncher.exe". An empty
    // list of either kind filters nothing.
    const std::vector<std::string> launcherOnly = {"launcher.txt"};
    const std::vector<std::string> leaveOutExe = {"VantorLauncher.exe"};
    struct Case {
        std::string name;
        // References to the vectors above, which are declared first and so outlive the table.
        const std::vector<std::string>& only;
        const std::vector<std::string>& leaveOut;
        bool kept;
    } cases[] = {
        {"vantor.exe", none, none, true},
        {"data/level 1.pak", none, none, true},
        {"data\\level 1.pak", none, none, true},
        {"a/./b", none, none, true},
        {"..data", none, none, true},
        {"data..", none, none, true},
        {"", none, none, false},
        {"/etc/passwd", none, none, false},
        {"\\windows\\x.dll", none, none, false},
        {"C:\\x.dll", none, none, false},
        {"c:x.dll", none, none, false},
        {"..", none, none, false},
        {"../x", none, none, false},
        {"a/../../x", none, none, false},
        {"a\\..\\..\\x", none, none, false},
        {"a/..", none, none, false},
        {"a/.../x", none, none, false},
        {"a/.. /x", none, none, false},
        {std::string("..\0", 3), none, none, false},
        {std::string("x.txt\0", 6), none, none, false},
        {".", none, none, false},
        {"./", none, none, false},
        {"update", none, none, false},
        {"update/readme.txt", none, none, false},
        {"./Update\\x.pak", none, none, false},
        {"update-old.txt", none, none, false},
        {"UPDATE-OLD.TXT", none, none, false},
        {"update.pak", none, none, true},
        {"data/update/x.pak", none, none, true},
        {"data/update-old.txt", none, none, true},
        {"update-sequence.txt", none, none, false},
        {"Update-Sequence.TXT. ", none, none, false},
        {"update-sequence.txt/x", none, none, false},
        {"data/update-sequence.txt", none, none, true},
        {"update-sequence.txt.bak", none, none, true},
        {"launcher.txt", launcherOnly, none, true},
        {"vantor.exe", launcherOnly, none, false},
        {"Launcher.txt", launcherOnly, none, false},
        {"../launcher.txt", launcherOnly, none, false},
        {"VantorLauncher.exe", none, leaveOutExe, false},
        {"vantorlauncher.exe", none, leaveOutExe, true},
    };
    for (const Case& c : cases) {
        // c_str() ends the printed name at its first NUL, so the suffix tells the row with "..\0"
        // from the one with "..". Those rows pass their length explicitly; without it the string
        // would end before the NUL.
        SCOPED_TRACE(std::string(c.name.c_str()) + (c.name.find('\0') != std::string::npos ? " (NUL)" : ""));
        EXPECT_EQ(keepEntry(c.name, c.only, c.leaveOut), c.kept);
    }
}

TEST(ContentChecks, MatchTheVectors) {
    for (const Json& c : protocolVectors()["contentChecks"].items) {
        std::string bytes = hexToText(c["bytes"].text);
        SCOPED_TRACE(bytes.size());
        // Sixteen hex digits and the terminating zero. The padding keeps leading zeros, which the
        // vectors' strings have as well.
        char quick[17];
        snprintf(quick, sizeof quick, "%016llx", static_cast<unsigned long long>(quickHash(bytes)));
        EXPECT_EQ(quick, c["quickHash"].text);
        EXPECT_EQ(contentDigest(bytes), c["contentDigest"].text);

        // Piece by piece gives the same results, however the bytes are cut.
        QuickHasher quickHasher;
        DigestHasher digestHasher;
        // substr shortens the last piece, so 20 bytes go in as 7, 7 and 6. For empty input the
        // loop doesn't run, and hashers that were given nothing must still match the vector.
        for (size_t i = 0; i < bytes.size(); i += 7) {
            std::string_view piece = std::string_view(bytes).substr(i, 7);
            std::span<const uint8_t> span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
            quickHasher.add(span);
            digestHasher.add(span);
        }
        EXPECT_EQ(quickHasher.value, quickHash(bytes));
        EXPECT_EQ(digestHasher.finish(), c["contentDigest"].text);
    }
    // No bytes leave the starting value unchanged.
    EXPECT_EQ(quickHash(std::string_view()), QuickHashBasis);
}

TEST(UpdateMessages, VectorMessagesDecode) {
    const Json& v = signedListVector();
    SignedFileList list = vectorList();
    EXPECT_EQ(list.listTag, 9);
    EXPECT_EQ(list.version, "1.2.3 (build 77)");
    ASSERT_EQ(list.entries.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        std::string bytes = hexToText(v["files"][i]["bytes"].text);
        EXPECT_EQ(list.entries[i].name, v["files"][i]["name"].text);
        EXPECT_EQ(list.entries[i].size, bytes.size());
        EXPECT_EQ(list.entries[i].quickHash, quickHash(bytes));
    }
    // Encoding the decoded list must give the same bytes again, which shows that the decoder lost
    // no field and that both directions share one layout.
    EXPECT_EQ(encodeUpdateList(list), fromHex(v["updateListMessage"].text));

    ListSignature signature;
    ASSERT_TRUE(decodeListSignature(fromHex(v["listSignatureMessage"].text), signature));
    EXPECT_EQ(signature.text, hexToText(v["signedText"].text));
    EXPECT_EQ(signature.signature, fromHex(v["signature"].text));
    EXPECT_EQ(encodeListSignature(signature.text, signature.signature), fromHex(v["listSignatureMessage"].text));

    FileChunk chunk;
    ASSERT_TRUE(decodeFileChunk(fromHex(v["fileChunkMessage"].text), chunk));
    EXPECT_EQ(chunk.name, "vantor.exe");
    EXPECT_EQ(chunk.offset, 0u);
    EXPECT_EQ(chunk.fileSize, 1000u);
    // This chunk carries the file's full contents from offset 0. In general fileSize is the size
    // of the whole file, not of the data in the chunk.
    EXPECT_EQ(std::string(chunk.data.begin(), chunk.data.end()), hexToText(v["files"][0]["bytes"].text));
}

TEST(UpdateMessages, CutMessagesAreBadWhole) {
    std::vector<uint8_t> list = fromHex(signedListVector()["updateListMessage"].text);
    SignedFileList decoded;
    // Tries each length from 0 to one byte short. Many cuts fall after complete entries, yet none
    // of those may be handed out: a partial list would look like a smaller release.
    for (size_t cut = 0; cut < list.size(); ++cut) {
        std::vector<uint8_t> shorter(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(decodeUpdateList(shorter, decoded)) << cut;
        EXPECT_TRUE(decoded.entries.empty());
    }
    std::vector<uint8_t> longer = list;
    longer.push_back(0xEE);  // Bytes after the last field are ignored
    EXPECT_TRUE(decodeUpdateList(longer, decoded));

    // Ends with the version's length 3, its characters and a zero entry count. A list without
    // entries is a valid message, unlike one cut short before its entries.
    std::vector<uint8_t> emptyList = {UpdateListType, 1, 0, 3, '1', '.', '0', 0, 0};
    ASSERT_TRUE(decodeUpdateList(emptyList, decoded));
    EXPECT_EQ(decoded.version, "1.0");
    EXPECT_TRUE(decoded.entries.empty());

    std::vector<uint8_t> chunk = encodeFileChunk("a", 0, 10, std::vector<uint8_t>(4, 7));
    chunk.pop_back();  // data length 4 with 3 bytes left
    FileChunk c;
    EXPECT_FALSE(decodeFileChunk(chunk, c));
    std::vector<uint8_t> signature = encodeListSignature("text", std::vector<uint8_t>(64, 1));
    signature.resize(signature.size() - 1);
    ListSignature s;
    EXPECT_FALSE(decodeListSignature(signature, s));
    // A message that starts with another type, then one without even a type byte to look at.
    EXPECT_FALSE(decodeUpdateList(std::vector<uint8_t>{ListSignatureType, 0, 0}, decoded));
    EXPECT_FALSE(decodeUpdateList(std::vector<uint8_t>{}, decoded));
}

TEST(UpdateMessages, LauncherMessagesOnTheWire) {
    EXPECT_EQ(encodeUpdateListRequest(), std::vector<uint8_t>{60});
    // Type, one length byte, the name, then the offset with its lowest byte first: 0x01020304 goes
    // out as 4, 3, 2, 1.
    EXPECT_EQ(encodeChunkRequest("ab", 0x01020304), (std::vector<uint8_t>{62, 2, 'a', 'b', 4, 3, 2, 1}));
    // The length has a single byte, so a longer name is cut to 255. Writing 300 into that byte
    // would leave 44, and the receiver would then read the offset out of the middle of the name.
    std::vector<uint8_t> longName = encodeChunkRequest(std::string(300, 'n'), ChunkSize);
    ASSERT_EQ(longName.size(), 1u + 1 + 255 + 4);
    EXPECT_EQ(longName[1], 255);
    ChunkRequest request;
    ASSERT_TRUE(decodeChunkRequest(longName, request));
    EXPECT_EQ(request.name, std::string(255, 'n'));
    // The offset sits behind the name, so reading it back intact shows that the length byte and
    // the name bytes written agree.
    EXPECT_EQ(request.offset, ChunkSize);
}

}  // namespace
