// File moves, copies and whole-file replacement on POSIX.
#include "platform/files.h"

#include <gtest/gtest.h>

#include "tests/unit/platform/platform_support.h"

namespace fs = std::filesystem;

namespace {
// Runs moves, copies and whole-file replacements on real files in a temporary folder, and checks
// the result of each call together with what is left on disk. Failures matter as much as
// successes: the destination has to keep its old bytes and the error code has to be filled. Names
// lists a folder in sorted order, because directory iteration has no fixed order, and so exposes
// leftover temporary files. The last test covers the splitting of paths as plain text.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(MoveFileReplacing, ReplacesTheDestination) {
    TempFolder temp;
    WriteBytes(temp.path("new"), "new bytes");
    WriteBytes(temp.path("old"), "old bytes");
    std::error_code error;
    ASSERT_TRUE(MoveFileReplacing(temp.path("new"), temp.path("old"), error)) << error.message();
    EXPECT_EQ(ReadBytes(temp.path("old")), "new bytes");
    EXPECT_FALSE(fs::exists(temp.path("new")));
}

TEST(MoveFileReplacing, MissingSourceGivesTheSystemError) {
    TempFolder temp;
    std::error_code error;
    EXPECT_FALSE(MoveFileReplacing(temp.path("absent"), temp.path("target"), error));
    // Comparing whole error codes checks the category as well as the number, so ENOENT in another
    // category would not pass.
    EXPECT_EQ(error, std::error_code(ENOENT, std::system_category()));
    EXPECT_EQ(error.message(), FileNotFoundText());
}

TEST(MoveFileReplacing, CopiesAcrossFileSystems) {
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm file system to move across";
    TempFolder disk;
    // A rename cannot cross file systems, so this move has to copy the bytes and then delete the
    // source. The folder borrows the name of the temporary one to keep clear of other runs.
    fs::path memoryFolder = fs::path("/dev/shm") / disk.root.filename();
    fs::create_directories(memoryFolder);
    std::string source = (memoryFolder / "program").string();
    WriteBytes(source, "runnable");
    // The mode is 0740, which a newly created file would not normally get, so finding it at the
    // destination shows that the permissions were carried over.
    fs::permissions(source, fs::perms::owner_all | fs::perms::group_read);
    WriteBytes(disk.path("program"), "previous");
    std::error_code error;
    bool moved = MoveFileReplacing(source, disk.path("program"), error);
    // No TempFolder owns this folder, so it is removed by hand, and before the ASSERT, which would
    // return early and leave it behind.
    fs::remove_all(memoryFolder);
    ASSERT_TRUE(moved) << error.message();
    EXPECT_EQ(ReadBytes(disk.path("program")), "runnable");
    if (ModeBitsApply) {
        EXPECT_EQ(PermissionsOf(disk.path("program")), fs::perms::owner_all | fs::perms::group_read);
    }
    EXPECT_FALSE(fs::exists(source));
}

TEST(CopyFileReplacing, OverwritesAndKeepsTheSource) {
    TempFolder temp;
    WriteBytes(temp.path("a"), "short");
    // The old content is longer than the 5 new bytes, so a copy that did not shorten the file
    // would leave a visible tail.
    WriteBytes(temp.path("b"), "a much longer previous content");
    std::error_code error;
    ASSERT_TRUE(CopyFileReplacing(temp.path("a"), temp.path("b"), error));
    EXPECT_EQ(ReadBytes(temp.path("b")), "short");
    EXPECT_EQ(ReadBytes(temp.path("a")), "short");
    EXPECT_FALSE(CopyFileReplacing(temp.path("absent"), temp.path("b"), error));
    EXPECT_EQ(error.value(), ENOENT);
    // The missing source must be noticed before the destination is touched, or this file would now
    // be empty.
    EXPECT_EQ(ReadBytes(temp.path("b")), "short");
    EXPECT_FALSE(CopyFileReplacing(temp.folder(), temp.path("c"), error));  // a folder is no file
    EXPECT_FALSE(fs::exists(temp.path("c")));
    // The second path spells the same file differently, so comparing the two strings would not
    // reveal it. Opening it for writing would empty the source before it was read.
    EXPECT_FALSE(CopyFileReplacing(temp.path("a"), temp.path("./a"), error));  // never onto itself
    EXPECT_EQ(ReadBytes(temp.path("a")), "short");
}

TEST(ReplaceFileContents, OwnerOnlyFilesAreCreatedAndRewrittenWithMode0600) {
    TempFolder temp;
    std::error_code error;
    ASSERT_TRUE(ReplaceFileContents(temp.path("secret"), "one", true, error));
    EXPECT_EQ(ReadBytes(temp.path("secret")), "one");
    if (ModeBitsApply) {
        EXPECT_EQ(PermissionsOf(temp.path("secret")), fs::perms::owner_read | fs::perms::owner_write);
    }

    WriteBytes(temp.path("shared"), "readable by all");
    // The file starts as 0644 to show that an owner-only replacement narrows the mode to 0600 and
    // does not keep the old one.
    fs::permissions(temp.path("shared"), fs::perms(0644));
    ASSERT_TRUE(ReplaceFileContents(temp.path("shared"), "two", true, error));
    EXPECT_EQ(ReadBytes(temp.path("shared")), "two");
    if (ModeBitsApply) {
        EXPECT_EQ(PermissionsOf(temp.path("shared")), fs::perms(0600));
    }
    EXPECT_EQ(Names(temp.root), (std::vector<std::string>{"secret", "shared"}));  // no temporary left
}

TEST(ReplaceFileContents, PlainFilesFollowTheUmask) {
    TempFolder temp;
    std::error_code error;
    ASSERT_TRUE(ReplaceFileContents(temp.path("list"), "x", false, error));
    // Only the owner bits are checked, since the group and other bits depend on the umask of
    // whoever runs the test.
    fs::perms mode = PermissionsOf(temp.path("list"));
    EXPECT_TRUE((mode & fs::perms::owner_read) != fs::perms::none);
    EXPECT_TRUE((mode & fs::perms::owner_write) != fs::perms::none);
    EXPECT_TRUE((mode & fs::perms::owner_exec) == fs::perms::none);
}

TEST(ReplaceFileContents, AFailedReplacementLeavesWhatWasThere) {
    TempFolder temp;
    std::error_code error;
    // The parent folder does not exist and must not be created: the listing at the end of the test
    // contains "taken" alone.
    EXPECT_FALSE(ReplaceFileContents(temp.path("missing/file"), "x", true, error));
    EXPECT_TRUE(error);
    // A folder in the way cannot be replaced by a file: it stays, and no temporary is left.
    fs::create_directories(temp.path("taken"));
    WriteBytes(temp.path("taken/inside"), "kept");
    EXPECT_FALSE(ReplaceFileContents(temp.path("taken"), "x", true, error));
    EXPECT_EQ(ReadBytes(temp.path("taken/inside")), "kept");
    EXPECT_EQ(Names(temp.root), (std::vector<std::string>{"taken"}));
}

struct FolderCase {
    const char* path;
    const char* folderPart;
    const char* parent;
};

TEST(PathSplitting, FolderPartAndParentFolder) {
    // Both slashes count as separators, also when mixed. FolderPart keeps the separators at its
    // end, so adding the file name gives the path back, while ParentFolder drops them:
    // /games/Vantor// becomes /games/Vantor. A root keeps its separator, because C: alone means
    // the current folder of that drive and / would shrink to an empty string.
    const FolderCase cases[] = {
        {"/games/Vantor/vantor.exe", "/games/Vantor/", "/games/Vantor"},
        {"/games/Vantor//vantor.exe", "/games/Vantor//", "/games/Vantor"},
        {"C:\\Games\\Vantor\\vantor.exe", "C:\\Games\\Vantor\\", "C:\\Games\\Vantor"},
        {"C:/Games\\Vantor/vantor.exe", "C:/Games\\Vantor/", "C:/Games\\Vantor"},
        {"C:\\vantor.exe", "C:\\", "C:\\"},
        {"/vantor.exe", "/", "/"},
        {"vantor.exe", "", ""},
        {"", "", ""},
    };
    for (const FolderCase& c : cases) {
        EXPECT_EQ(FolderPart(c.path), c.folderPart) << c.path;
        EXPECT_EQ(ParentFolder(c.path), c.parent) << c.path;
    }
}
}  // namespace
