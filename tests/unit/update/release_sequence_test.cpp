// The game folder's sequence record and the rule that keeps a folder from going back to an
// older release.
#include "update/release_sequence.h"

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "update/signed_list.h"

namespace {

TEST(ReleaseSequence, TheRule) {
    struct Case {
        const char* what;
        // Absent and 0 are different values here. Once 0 is recorded, a release without a sequence
        // is refused, so the rule must ask whether a value is present, not whether it is non-zero.
        std::optional<uint64_t> recorded, offered;
        bool allowed;
    } cases[] = {
        {"nothing recorded, none offered", std::nullopt, std::nullopt, true},
        {"nothing recorded, one offered", std::nullopt, 3, true},
        {"higher", 3, 4, true},
        {"equal", 3, 3, true},
        {"lower", 3, 2, false},
        {"none after one was recorded", 3, std::nullopt, false},
        {"0 recorded, none offered", 0, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sequenceAllowed(c.recorded, c.offered), c.allowed);
    }
}

TEST(ReleaseSequence, TheRecordOnlyRisesAndSurvivesReading) {
    TempFolder dir;
    // The record's name is appended to the folder as it is, so the closing slash is needed.
    std::string folder = dir.path("game") + "/";
    std::filesystem::create_directories(folder);
    EXPECT_EQ(readSequenceRecord(folder), std::nullopt);
    ASSERT_TRUE(recordSequence(folder, 7));
    EXPECT_EQ(ReadBytes(folder + SequenceRecordName), "7\n");
    EXPECT_EQ(readSequenceRecord(folder), 7u);
    // Recording 5 over 7 reports success and leaves 7 in place: the caller need not compare first.
    ASSERT_TRUE(recordSequence(folder, 5));
    EXPECT_EQ(readSequenceRecord(folder), 7u) << "a lower sequence never lowers the record";
    ASSERT_TRUE(recordSequence(folder, UINT64_MAX));
    EXPECT_EQ(readSequenceRecord(folder), UINT64_MAX);

    // Whatever is no plain number is no record; a folder of "" has none and records nothing.
    for (const char* text : {"", "\n", "-1\n", "+2\n", "12x\n", " 3\n", "18446744073709551616\n"}) {
        // 18446744073709551616 is UINT64_MAX + 1 and has to be refused, not wrapped round to 0,
        // which would let an older release in.
        SCOPED_TRACE(text);
        WriteBytes(folder + SequenceRecordName, text);
        EXPECT_EQ(readSequenceRecord(folder), std::nullopt);
    }
    // A CR before the line end is accepted here, whereas the signed text's reader rejects a
    // sequence line that has one.
    WriteBytes(folder + SequenceRecordName, "12\r\n");
    EXPECT_EQ(readSequenceRecord(folder), 12u);
    EXPECT_EQ(readSequenceRecord(""), std::nullopt);
    // Without a folder there is nowhere to write, and that counts as success, not as a failure to
    // report.
    EXPECT_TRUE(recordSequence("", 4));
}

}  // namespace
