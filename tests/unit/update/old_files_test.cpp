// The start-up clean-up of ".old" copies listed in "update-old.txt".
#include "update/old_files.h"

#include <gtest/gtest.h>

#include "tests/unit/platform/platform_support.h"

namespace fs = std::filesystem;

namespace {
// The list mixes CR LF and LF line ends, a blank line, a path that never existed, an empty folder
// and a last line without an end. Every one counts as dealt with, so no line is left to keep the
// list for.
TEST(CleanUpOldFiles, DeletesListedCopiesAndTheList) {
    TempFolder temp;
    WriteBytes(temp.path("vantor.exe.old"), "a");
    WriteBytes(temp.path("data/pack.bin.old"), "b");
    fs::create_directories(temp.path("empty.old"));
    WriteBytes(temp.path("update-old.txt"), temp.path("vantor.exe.old") + "\r\n\r\n" + temp.path("data/pack.bin.old") +
                                                "\n" + temp.path("never-existed.old") + "\r\n" +
                                                temp.path("empty.old"));
    WriteBytes(temp.path("keep-me"), "unlisted");
    cleanUpOldFiles(temp.folder());
    EXPECT_FALSE(fs::exists(temp.path("vantor.exe.old")));
    EXPECT_FALSE(fs::exists(temp.path("data/pack.bin.old")));
    EXPECT_FALSE(fs::exists(temp.path("empty.old")));
    // Only the listed copy goes. Its folder stays, although nothing is left in it.
    EXPECT_TRUE(fs::exists(temp.path("data")));
    EXPECT_TRUE(fs::exists(temp.path("keep-me")));
    EXPECT_FALSE(fs::exists(temp.path("update-old.txt")));
}

TEST(CleanUpOldFiles, KeepsWhatItCannotDelete) {
    TempFolder temp;
    // Deletion is not recursive, so a folder with something in it survives and its line has to
    // stay in the list.
    WriteBytes(temp.path("folder.old/inside"), "a folder that is not empty");
    WriteBytes(temp.path("gone.old"), "x");
#ifdef _WIN32
    const std::string unexaminable;  // Windows reports a name too long for the system as absent
#else
    // A name of 300 characters is over the usual limit of 255, so asking about it gives an error
    // and not "absent". As the file may still be there, its line must be kept.
    const std::string unexaminable = temp.path(std::string(300, 'n') + ".old");  // name too long to examine
#endif
    const std::string kept = unexaminable.empty() ? "" : unexaminable + "\r\n";
    WriteBytes(temp.path("update-old.txt"), temp.path("folder.old") + "\n" + temp.path("gone.old") + "\n" +
                                                (unexaminable.empty() ? "" : unexaminable + "\n"));
    cleanUpOldFiles(temp.folder());
    EXPECT_TRUE(fs::exists(temp.path("folder.old/inside")));
    EXPECT_FALSE(fs::exists(temp.path("gone.old")));
    // The list is rewritten with the failed lines only, in their old order. They now end in CR LF
    // although they were read with LF.
    EXPECT_EQ(ReadBytes(temp.path("update-old.txt")), temp.path("folder.old") + "\r\n" + kept);
    cleanUpOldFiles(temp.folder());  // tried again at the next start, same outcome
    EXPECT_EQ(ReadBytes(temp.path("update-old.txt")), temp.path("folder.old") + "\r\n" + kept);
}

TEST(CleanUpOldFiles, ALineThatCanNameNoPathIsDroppedWithoutDeletingAnything) {
    TempFolder temp;
    WriteBytes(temp.path("vantor.exe"), "the current game");
    WriteBytes(temp.path("pack.bin.old"), "x");
    // A damaged list: the system would read the first line only up to its NUL byte, which
    // names the current game; the second line is one endless line with no line end.
    WriteBytes(temp.path("update-old.txt"), temp.path("vantor.exe") + std::string(1, '\0') + ".old\r\n" +
                                                temp.path("pack.bin.old") + "\n" + std::string(1 << 20, 'x'));
    // The list has a good line between two damaged ones, so the clean-up must get past the first
    // and still cope with about a million bytes without a line end.
    cleanUpOldFiles(temp.folder());
    EXPECT_EQ(ReadBytes(temp.path("vantor.exe")), "the current game");
    EXPECT_FALSE(fs::exists(temp.path("pack.bin.old")));
    // Unlike a path that could not be deleted, a line that can name no path is not kept for the
    // next start. Nothing remains, so the list itself goes.
    EXPECT_FALSE(fs::exists(temp.path("update-old.txt")));
}

TEST(CleanUpOldFiles, AListOfBlankLinesIsDeleted) {
    TempFolder temp;
    // Three blank lines, one with CR LF. They name nothing and leave nothing to retry, so the list
    // must not stay behind for good.
    WriteBytes(temp.path("update-old.txt"), "\n\r\n\n");
    cleanUpOldFiles(temp.folder());
    EXPECT_FALSE(fs::exists(temp.path("update-old.txt")));
}

TEST(CleanUpOldFiles, NothingToDoWithoutAList) {
    TempFolder temp;
    // The first two calls have nothing to check afterwards; they pass by returning without an
    // exception, in an existing folder without a list and in a folder that does not exist.
    cleanUpOldFiles(temp.folder());
    cleanUpOldFiles(temp.path("missing folder/"));
    fs::create_directories(temp.path("update-old.txt"));  // a folder in its place cannot be read
    cleanUpOldFiles(temp.folder());
    // The folder is empty, so a plain remove would have deleted it; it must survive because no
    // list could be read from it.
    EXPECT_TRUE(fs::is_directory(temp.path("update-old.txt")));
}

TEST(AppendOldFiles, AddsCrLfLinesThatTheCleanUpReads) {
    TempFolder temp;
    EXPECT_TRUE(appendOldFiles(temp.folder(), {temp.path("a.old")}));
    EXPECT_TRUE(appendOldFiles(temp.folder(), {temp.path("b.old"), temp.path("c.old")}));
    // Appending nothing succeeds and adds no bytes, as the exact comparison below shows.
    EXPECT_TRUE(appendOldFiles(temp.folder(), {}));
    EXPECT_EQ(ReadBytes(temp.path("update-old.txt")),
              temp.path("a.old") + "\r\n" + temp.path("b.old") + "\r\n" + temp.path("c.old") + "\r\n");
    // The files are created only now: appending records the paths as given and does not need them
    // to exist.
    for (const char* name : {"a.old", "b.old", "c.old"}) WriteBytes(temp.path(name), "x");
    cleanUpOldFiles(temp.folder());
    for (const char* name : {"a.old", "b.old", "c.old"}) EXPECT_FALSE(fs::exists(temp.path(name)));
    EXPECT_FALSE(fs::exists(temp.path("update-old.txt")));
    // The missing folder is not created; the caller learns from the result that the copies were
    // not recorded.
    EXPECT_FALSE(appendOldFiles(temp.path("missing/"), {"x.old"}));
}
}  // namespace
