// The account and session files: format on disk, reading rules, log-out and file mode.
#include "local/account_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include "tests/unit/platform/platform_support.h"

namespace fs = std::filesystem;

namespace {
// Writes account and session files into temporary folders, then checks the raw bytes, the values
// read back and the file permissions. WriteAccountFile turns an AccountFile into a comment line
// and five key=value lines and reports failure by returning false, with the earlier file intact;
// ReadAccountFile reverses it and gives an empty AccountFile when nothing can be read. LogOut
// builds on both files: it clears the login in memory, removes session.ini and, depending on its
// flag, blanks account.ini or leaves it alone.
const std::string Header =
    "# Vantor: the online server and a remembered login (a token, never the password). Delete it to forget.";

// A field added to AccountFile must be added here too, or the round-trip tests won't notice its
// loss. Tests write EXPECT_TRUE(a == b) because EXPECT_EQ compares inside gtest's templates, where
// an operator from this unnamed namespace isn't found.
bool operator==(const AccountFile& a, const AccountFile& b) {
    return a.server == b.server && a.username == b.username && a.nickname == b.nickname && a.handle == b.handle &&
           a.token == b.token;
}

// The values hold characters that the format itself uses: "=" inside the token and "#" inside the
// handle, plus a space in the nickname.
AccountFile Sample() { return {"play.vantor.example:4000", "ada", "Ada L", "ada#0042", "tok=en/with+signs=="}; }

TEST(AccountFile, RoundTripWritesExactlySixCrLfLines) {
    TempFolder temp;
    const std::string path = temp.path("user/account.ini");  // the folder is created
    ASSERT_TRUE(WriteAccountFile(path, Sample()));
    EXPECT_EQ(ReadBytes(path), Header +
                                   "\r\nserver=play.vantor.example:4000\r\nusername=ada\r\nnickname=Ada L\r\n"
                                   "handle=ada#0042\r\ntoken=tok=en/with+signs==\r\n");
    EXPECT_TRUE(ReadAccountFile(path) == Sample());

    // Spaces at either end and a value of nothing but spaces must survive. The last value is
    // stored as "token== leading equals", and splitting at the first "=" gives it back whole.
    AccountFile spaced{" s ", "user name", "  ", "#h", "= leading equals"};
    ASSERT_TRUE(WriteAccountFile(path, spaced));
    EXPECT_TRUE(ReadAccountFile(path) == spaced);
}

TEST(AccountFile, ALineBreakInAValueCannotAddAKey) {
    TempFolder temp;
    const std::string path = temp.path("account.ini");
    // Line breaks are dropped on writing, so the nickname stays on one line. The token check alone
    // wouldn't show this, since a later token line wins over an earlier one; the joined nickname
    // and the count of six line ends do.
    ASSERT_TRUE(WriteAccountFile(path, {"s", "u", "nick\r\ntoken=planted", "h\n", "real"}));
    AccountFile read = ReadAccountFile(path);
    EXPECT_EQ(read.nickname, "nicktoken=planted");
    EXPECT_EQ(read.handle, "h");
    EXPECT_EQ(read.token, "real");
    const std::string bytes = ReadBytes(path);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 6);
}

TEST(AccountFile, FilesHoldingATokenAreTheUsersAlone) {
    TempFolder temp;
    const std::string path = temp.path("account.ini");
    WriteBytes(path, "server=old\n");
    // The old file starts out readable by others, so this checks that replacing it doesn't keep
    // its wider mode.
    fs::permissions(path, fs::perms(0644));
    ASSERT_TRUE(WriteAccountFile(path, Sample()));
    if (ModeBitsApply) {
        EXPECT_EQ(PermissionsOf(path), fs::perms(0600));
    }
    ASSERT_TRUE(WriteAccountFile(temp.path("session.ini"), Sample()));
    if (ModeBitsApply) {
        EXPECT_EQ(PermissionsOf(temp.path("session.ini")), fs::perms(0600));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.root), fs::directory_iterator()), 2);  // no temporaries
}

TEST(AccountFile, AWriteThatCannotHappenKeepsThePreviousLogin) {
    TempFolder temp;
    WriteBytes(temp.path("blocker"), "a file where the folder should be");
    EXPECT_FALSE(WriteAccountFile(temp.path("blocker/account.ini"), Sample()));
    EXPECT_EQ(ReadBytes(temp.path("blocker")), "a file where the folder should be");
}

TEST(AccountFile, AFullDiskKeepsTheLoginItWouldReplace) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no per-process file-size limit to make the disk look full";
#else
    TempFolder temp;
    const std::string path = temp.path("account.ini");
    ASSERT_TRUE(WriteAccountFile(path, Sample()));
    const std::string before = ReadBytes(path);
    // A file-size limit makes the disk "full" after 64 bytes for this process.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error that WriteAccountFile can report.
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    rlimit tight = saved;
    // Lowering just the soft limit lets the test raise it again without special rights.
    tight.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    bool written = WriteAccountFile(path, {"other.example", "bob", "Bob", "bob#7", std::string(4096, 't')});
    // The limit and the signal handler are restored before any check, so a failed check can't
    // leave later tests running under them.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.root), fs::directory_iterator()), 1);  // no temporary left
#endif
}

TEST(ReadAccountFile, LfAndCrLfReadTheSame) {
    TempFolder temp;
    const std::string lines[] = {"server=s", "username=u", "nickname=n", "handle=h", "token=t"};
    std::string lf, crlf;
    for (const std::string& line : lines) {
        lf += line + "\n";
        crlf += line + "\r\n";
    }
    WriteBytes(temp.path("lf"), lf);
    WriteBytes(temp.path("crlf"), crlf);
    WriteBytes(temp.path("last-without-end"), "server=s\r\ntoken=t");
    AccountFile expected{"s", "u", "n", "h", "t"};
    EXPECT_TRUE(ReadAccountFile(temp.path("lf")) == expected);
    EXPECT_TRUE(ReadAccountFile(temp.path("crlf")) == expected);
    AccountFile last = ReadAccountFile(temp.path("last-without-end"));
    EXPECT_EQ(last.server, "s");
    EXPECT_EQ(last.token, "t");
}

TEST(ReadAccountFile, KeyRules) {
    struct Case {
        const char* content;
        const char* token;  // what the token member reads
    };
    // The key is everything before the first "=", compared byte for byte, and the value is
    // everything after it up to the line end.
    const Case cases[] = {
        {"token=abc\n", "abc"},
        {"token=a=b=c\n", "a=b=c"},  // further "=" belong to the value
        {"token = abc\n", ""},       // the key ends in a space
        {"token= abc \n", " abc "},  // nothing trimmed
        {"#token=abc\n", ""},        // a comment
        {"# token=abc\n", ""},
        {"Token=abc\n", ""},  // keys are case-sensitive
        {"TOKEN=abc\n", ""},
        {"tokenabc\n", ""},                         // no "="
        {"token=first\ntoken=second\n", "second"},  // the last one counts
        {"token=\n", ""},
        {"token=abc\r\r\n", "abc\r"},  // only one CR is a line end
        {"\n\n\ntoken=x\n\n", "x"},
        {"", ""},
    };
    TempFolder temp;
    for (const Case& c : cases) {
        WriteBytes(temp.path("account.ini"), c.content);
        EXPECT_EQ(ReadAccountFile(temp.path("account.ini")).token, c.token) << c.content;
    }
    EXPECT_TRUE(ReadAccountFile(temp.path("missing.ini")) == AccountFile{});
}

TEST(ReadAccountFile, DamagedFilesReadWithoutACrash) {
    TempFolder temp;
    const std::string path = temp.path("account.ini");
    // A line far longer than any real value, then a sound line.
    WriteBytes(path, "token=" + std::string(3 * AccountLineLimit, 'x') + "\nusername=u\n");
    AccountFile a = ReadAccountFile(path);
    EXPECT_EQ(a.token, "");
    EXPECT_EQ(a.username, "u");
    // NUL bytes: inside a key nothing matches; inside a value they are kept as bytes.
    WriteBytes(path, std::string("serv\0er=x\nhandle=a\0b\n", 21));
    a = ReadAccountFile(path);
    EXPECT_EQ(a.server, "");
    EXPECT_EQ(a.handle, std::string("a\0b", 3));
    // One endless line with no line end at all.
    WriteBytes(path, std::string(5 * AccountLineLimit, '='));
    EXPECT_TRUE(ReadAccountFile(path) == AccountFile{});
    // A folder where the file should be.
    fs::create_directories(temp.path("folder.ini"));
    EXPECT_TRUE(ReadAccountFile(temp.path("folder.ini")) == AccountFile{});
}

TEST(LogOut, EmptiesTheAccountFileAndDeletesTheSession) {
    TempFolder temp;
    LauncherPaths paths;
    paths.userFolder = temp.path("user/");
    ASSERT_TRUE(WriteAccountFile(paths.userFolder + "account.ini", Sample()));
    ASSERT_TRUE(WriteAccountFile(paths.userFolder + "session.ini", Sample()));
    AccountFile account = Sample();
    bool dontRemember = false;
    // With the flag false the account file stays in place with its keys present and their values
    // empty, while the session file is deleted.
    LogOut(account, dontRemember, paths);
    EXPECT_TRUE(account == AccountFile{});
    EXPECT_EQ(ReadBytes(paths.userFolder + "account.ini"),
              Header + "\r\nserver=\r\nusername=\r\nnickname=\r\nhandle=\r\ntoken=\r\n");
    EXPECT_FALSE(fs::exists(paths.userFolder + "session.ini"));
    LogOut(account, dontRemember, paths);  // a missing session file is no error
    EXPECT_FALSE(fs::exists(paths.userFolder + "session.ini"));
}

TEST(LogOut, DontRememberLeavesTheAccountFileUntouched) {
    TempFolder temp;
    LauncherPaths paths;
    paths.userFolder = temp.path("user/");
    ASSERT_TRUE(WriteAccountFile(paths.userFolder + "account.ini", Sample()));
    const std::string before = ReadBytes(paths.userFolder + "account.ini");
    // The time is compared as well as the bytes, because rewriting the same content would leave
    // the bytes equal.
    const auto modified = fs::last_write_time(paths.userFolder + "account.ini");
    ASSERT_TRUE(WriteAccountFile(paths.userFolder + "session.ini", {"s", "guest", "g", "g#1", "guest-token"}));
    AccountFile account{"s", "guest", "g", "g#1", "guest-token"};
    bool dontRemember = true;
    LogOut(account, dontRemember, paths);
    EXPECT_TRUE(account == AccountFile{});
    EXPECT_FALSE(dontRemember);
    EXPECT_EQ(ReadBytes(paths.userFolder + "account.ini"), before);
    EXPECT_EQ(fs::last_write_time(paths.userFolder + "account.ini"), modified);
    EXPECT_FALSE(fs::exists(paths.userFolder + "session.ini"));
}
}  // namespace
