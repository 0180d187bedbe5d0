// Paths and values that no ANSI code page can spell (Polish, Japanese, an emoji): inside the
// program they are UTF-8 on every system, and every service takes and gives them as the names
// the system itself keeps. Each check looks through the standard library's own conversion
// (Utf8Path), never through the services under test: a conversion through the ANSI code page
// reads back the same bytes it wrote, under a name nobody else would find.
#include <gtest/gtest.h>

#include <algorithm>
#if defined(_WIN32)
#include <windows.h>
#endif

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/unit/platform/platform_support.h"

namespace fs = std::filesystem;

namespace {
// Folder names a Windows user name puts into %LOCALAPPDATA%, as UTF-8.
const std::string Polish = "Spiele \xC5\x81ukasz";        // "Spiele Łukasz"
const std::string Japanese = "\xE5\xB1\xB1\xE7\x94\xB0";  // "山田"
const std::string Emoji = "\xF0\x9F\x8E\xAE game";        // U+1F3AE, outside the 16-bit range

// temp/Spiele Łukasz/山田/🎮 game/, created, in the launcher's own form.
std::string UnicodeFolder(const TempFolder& temp) {
    const char sep = NativeSeparator();
    const std::string folder = temp.folder() + Polish + sep + Japanese + sep + Emoji + sep;
    fs::create_directories(Utf8Path(folder));
    return folder;
}

TEST(UnicodePaths, FilesAreWrittenMovedAndCopiedUnderTheirOwnNames) {
    TempFolder temp;
    const std::string folder = UnicodeFolder(temp);
    std::error_code error;
    ASSERT_TRUE(ReplaceFileContents(folder + "account.ini", "one", true, error)) << error.message();
    ASSERT_TRUE(ReplaceFileContents(folder + Japanese + ".txt", "two", false, error)) << error.message();
    ASSERT_TRUE(MoveFileReplacing(folder + Japanese + ".txt", folder + Emoji + ".txt", error)) << error.message();
    ASSERT_TRUE(CopyFileReplacing(folder + "account.ini", folder + Polish + ".ini", error)) << error.message();
    EXPECT_EQ(ReadBytes(Utf8Path(folder + "account.ini")), "one");
    EXPECT_EQ(ReadBytes(Utf8Path(folder + Emoji + ".txt")), "two");
    EXPECT_EQ(ReadBytes(Utf8Path(folder + Polish + ".ini")), "one");
    EXPECT_FALSE(fs::exists(Utf8Path(folder + Japanese + ".txt")));

    // The system lists the names as they were given, and the launcher reads them back so.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Utf8Path(folder)))
        names.push_back(NarrowPath(entry.path().filename()));
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"account.ini", Polish + ".ini", Emoji + ".txt"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(NativePath(folder + Emoji + ".txt"), Utf8Path(folder + Emoji + ".txt"));

    EXPECT_EQ(FolderPart(folder + "account.ini"), folder);
    EXPECT_EQ(ParentFolder(folder + "account.ini"), folder.substr(0, folder.size() - 1));
}

// A value set by the launcher reaches the system whole (a folder created from it has its name),
// and comes back whole.
TEST(UnicodePaths, EnvironmentValuesComeBackWhole) {
    TempFolder temp;
    const std::string value = UnicodeFolder(temp) + "AppData";
    ScopedEnvironment env({{std::string("LOCALAPPDATA"), value.c_str()}});
    EXPECT_EQ(EnvironmentValue("LOCALAPPDATA"), value);
    EXPECT_EQ(PerUserDataFolder(), value);
    EXPECT_EQ(NativePath(PerUserDataFolder()), Utf8Path(value));
#if defined(_WIN32)
    wchar_t wide[1024] = {};
    DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", wide, 1024);
    EXPECT_EQ(std::wstring(wide, length), Utf8Path(value).native());
#endif
}

TEST(UnicodePaths, AProgramStartsFromItsFolderWithItsArguments) {
    TempFolder temp;
    const std::string folder = UnicodeFolder(temp);
    const std::string program = folder + "helper" + VANTOR_EXE_SUFFIX;
    fs::copy_file(RECORD_ARGS_HELPER, Utf8Path(program));
    const std::string line = "\"" + program + "\" \"" + Polish + "\" " + Japanese + " \"" + Emoji + "\"";
    ASSERT_TRUE(StartDetachedProcess(program, line, ParentFolder(program)));
    // The helper writes its record beside the path it finds for itself.
    const fs::path recordPath = Utf8Path(program + ".record");
    ASSERT_TRUE(WaitForFile(recordPath));
    ProcessRecord record = ReadProcessRecord(recordPath);
    EXPECT_EQ(record.workingDirectory, ParentFolder(program));
    EXPECT_EQ(record.arguments, (std::vector<std::string>{Polish, Japanese, Emoji}));
}
}  // namespace
