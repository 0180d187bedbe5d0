// The verifier: a file's bytes in, its verdict against the signed list out, in order, from its
// own thread.
#include "update/verifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update_test_support.h"

namespace {

std::span<const uint8_t> asBytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

FileExpectation expectationOf(const std::string& bytes) {
    return FileExpectation{bytes.size(), quickHash(bytes), contentDigest(bytes)};
}

// Hands bytes over in pieces of `piece` bytes, as the part store does with chunks.
void feed(Verifier& verifier, const std::string& bytes, size_t piece) {
    for (size_t at = 0; at < bytes.size(); at += piece) verifier.add(asBytes(bytes.substr(at, piece)));
}

TEST(Verifier, JudgesEachFileAgainstItsListedAndSignedForm) {
    const std::string listed = patternBytes(3 * 256 * 1024 + 77, 5);
    std::string wrong = listed;
    wrong[200000] ^= 0x20;
    FileExpectation unsigned_ = expectationOf(listed);
    unsigned_.digest.clear();
    FileExpectation otherSigned = expectationOf(listed);
    otherSigned.digest = contentDigest(std::string("another file"));
    struct Case {
        const char* what;
        FileExpectation expected;
        std::string bytes;
        Verdict verdict;
    } cases[] = {
        {"whole", expectationOf(listed), listed, Verdict::Whole},
        {"a flipped byte", expectationOf(listed), wrong, Verdict::Damaged},
        {"short by a byte", expectationOf(listed), listed.substr(0, listed.size() - 1), Verdict::Damaged},
        {"a byte too long", expectationOf(listed), listed + "x", Verdict::Damaged},
        {"nothing at all", expectationOf(listed), "", Verdict::Damaged},
        {"the empty file", expectationOf(""), "", Verdict::Whole},
        {"not in the signed text", unsigned_, listed, Verdict::NotSigned},
        {"signed as other bytes", otherSigned, listed, Verdict::NotSigned},
    };
    // Every file goes in before any verdict is taken: the verdicts come out in the same order.
    Verifier verifier;
    uint64_t tag = 0;
    for (const Case& c : cases) {
        verifier.begin(c.expected, tag++);
        feed(verifier, c.bytes, 100003);
        verifier.end();
    }
    EXPECT_EQ(verifier.awaited(), std::size(cases));
    tag = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Verifier::Result result;
        ASSERT_TRUE(verifier.wait(result));
        EXPECT_EQ(result.tag, tag++);
        EXPECT_EQ(result.verdict, c.verdict);
        EXPECT_EQ(result.verdict, verdictOn(c.expected, c.bytes.size(), quickHash(c.bytes), contentDigest(c.bytes)));
    }
    Verifier::Result none;
    EXPECT_FALSE(verifier.wait(none));  // Nothing ended is waiting: no wait at all
    EXPECT_FALSE(verifier.take(none));
}

TEST(Verifier, AFileBegunAgainOrClearedGivesNoVerdictForWhatCameBefore) {
    const std::string bytes = patternBytes(5 * Verifier::MaxQueuedBytes / 2, 9);  // More than is ever queued
    Verifier verifier;
    // A file started over (its held bytes were not it after all): only the second try counts.
    verifier.begin(expectationOf(bytes), 1);
    feed(verifier, "garbage that is not the file", 7);
    verifier.begin(expectationOf(bytes), 2);
    feed(verifier, bytes, 65536);
    verifier.end();
    Verifier::Result result;
    ASSERT_TRUE(verifier.wait(result));
    EXPECT_EQ(result.tag, 2u);
    EXPECT_EQ(result.verdict, Verdict::Whole);

    // A run that ends drops its files, however much of them was queued, and the next run's
    // file is judged on its own bytes.
    verifier.begin(expectationOf(bytes), 3);
    feed(verifier, bytes, 65536);
    verifier.end();
    verifier.begin(expectationOf(bytes), 4);
    feed(verifier, bytes.substr(0, 1000), 65536);
    verifier.clear();
    EXPECT_EQ(verifier.awaited(), 0u);
    EXPECT_FALSE(verifier.wait(result));
    verifier.begin(expectationOf("next"), 5);
    verifier.add(asBytes("next"));
    verifier.end();
    ASSERT_TRUE(verifier.wait(result));
    EXPECT_EQ(result.tag, 5u);
    EXPECT_EQ(result.verdict, Verdict::Whole);
}

}  // namespace
