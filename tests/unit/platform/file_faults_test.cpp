// File faults on demand: what the count records, and how each fault strikes, persists and ends.
#include "platform/file_faults.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/process.h"
#include "tests/unit/platform/platform_support.h"

namespace {

constexpr bool Posix = std::filesystem::path::preferred_separator == '/';

// The system's own code for each fault: EIO, ENOSPC, EBUSY; ERROR_WRITE_FAULT, ERROR_DISK_FULL,
// ERROR_SHARING_VIOLATION.
std::error_code CodeOf(FileFault fault) {
    int code = 0;
    switch (fault) {
    case FileFault::Fails: code = Posix ? 5 : 29; break;
    case FileFault::DiskFull: code = Posix ? 28 : 112; break;
    case FileFault::HeldOpen: code = Posix ? 16 : 32; break;
    }
    return std::error_code(code, std::system_category());
}

struct Disarmed {
    ~Disarmed() { DisarmFileFaults(); }
};

TEST(FileFaults, CountingRecordsEveryOperationInOrderAndFailsNone) {
    Disarmed disarmed;
    TempFolder temp;
    WriteBytes(temp.path("a"), "a");
    std::error_code error;
    CountFileOperations();
    ASSERT_TRUE(ReplaceFileContents(temp.path("b"), "b", false, error));
    ASSERT_TRUE(MoveFileReplacing(temp.path("a"), temp.path("c"), error));
    std::vector<FileOperationSeen> seen = FileOperationsSeen();
    DisarmFileFaults();

    std::vector<FileOperation> operations;
    for (const FileOperationSeen& one : seen) {
        operations.push_back(one.operation);
        EXPECT_FALSE(one.failed);
    }
    EXPECT_EQ(operations, (std::vector<FileOperation>{FileOperation::Open, FileOperation::Write, FileOperation::Flush,
                                                      FileOperation::Move, FileOperation::Move}));
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[3].destination, temp.path("b"));  // the temporary renamed over the file
    EXPECT_EQ(seen[4].path, temp.path("a"));
    EXPECT_TRUE(seen[4].holdable);
    EXPECT_FALSE(seen[0].holdable);  // a fresh temporary: nothing there to hold
}

TEST(FileFaults, EachFaultStrikesWithTheSystemsCodeAndPersistsAsItSays) {
    Disarmed disarmed;
    for (FileFault fault : {FileFault::Fails, FileFault::DiskFull, FileFault::HeldOpen}) {
        SCOPED_TRACE(FileFaultName(fault));
        TempFolder temp;
        WriteBytes(temp.path("file"), "old");
        std::error_code error;
        // Point 3 is the rename of the temporary over the file, point 1 its write.
        ArmFileFault(fault == FileFault::DiskFull ? 1 : 3, fault);
        EXPECT_FALSE(ReplaceFileContents(temp.path("file"), "new", false, error));
        EXPECT_EQ(error, CodeOf(fault));
        EXPECT_EQ(ReadBytes(temp.path("file")), "old");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.root), {}), 1);  // no temporary left

        // Only a passing error lets the next attempt through; a full disk and a held file stay.
        bool again = ReplaceFileContents(temp.path("file"), "new", false, error);
        EXPECT_EQ(again, fault == FileFault::Fails);
        // A move names neither a full disk's write nor the held file: it goes through.
        WriteBytes(temp.path("other"), "x");
        EXPECT_TRUE(MoveFileReplacing(temp.path("other"), temp.path("moved"), error));

        DisarmFileFaults();
        EXPECT_TRUE(ReplaceFileContents(temp.path("file"), "newer", false, error)) << error.message();
        EXPECT_EQ(ReadBytes(temp.path("file")), "newer");
    }
}

TEST(FileFaults, AHeldFileRefusesEveryMoveAndCopyThatNamesIt) {
    Disarmed disarmed;
    TempFolder temp;
    WriteBytes(temp.path("held"), "held");
    WriteBytes(temp.path("other"), "other");
    std::error_code error;
    ArmFileFault(0, FileFault::HeldOpen);
    EXPECT_FALSE(MoveFileReplacing(temp.path("held"), temp.path("aside"), error));
    EXPECT_EQ(error, CodeOf(FileFault::HeldOpen));
    EXPECT_FALSE(MoveFileReplacing(temp.path("other"), temp.path("held"), error));    // onto it
    EXPECT_FALSE(CopyFileReplacing(temp.path("held"), temp.path("copy"), error));     // from it
    EXPECT_FALSE(CopyFileReplacing(temp.path("other"), temp.path("./held"), error));  // any spelling
    EXPECT_TRUE(CopyFileReplacing(temp.path("other"), temp.path("copy"), error));
    EXPECT_EQ(ReadBytes(temp.path("held")), "held");
}

TEST(FileFaults, AnArmedStartStartsNothing) {
    Disarmed disarmed;
    ArmFileFault(0, FileFault::Fails);
    EXPECT_FALSE(StartDetachedProcess(RECORD_ARGS_HELPER, "helper", ""));
    std::vector<FileOperationSeen> seen = FileOperationsSeen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].operation, FileOperation::Start);
    EXPECT_TRUE(seen[0].failed);
}

}  // namespace
