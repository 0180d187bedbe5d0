// Mail files, the mail command, and the legal documents with their version line.
#include "server/documents.h"
#include "server/mail_outbox.h"

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

#include <filesystem>

namespace {

// Drives SendMail against an outbox in a temporary folder and judges it by the name it returns,
// the error text and the files on disk. For SendMail an empty result means the mail did not go
// out. The document readers work the other way round: ReadLegalDocument and LoadLegalDocuments
// return an empty string on success and a message on failure.
TEST(Mail, OneFilePerMailWithTheCodeAloneOnALine) {
    TempFolder dir;
    MailSettings settings;
    settings.outboxFolder = dir.path("outbox/");
    std::string error;
    Mail m = CodeMail("bob@example.org\nBcc: evil@example.org", "Bob", "042917", false);
    std::string name = SendMail(settings, m, error);
    ASSERT_FALSE(name.empty()) << error;
    std::string text = ReadBytes(dir.path("outbox/" + name));
    // rfind with position 0 matches only at the very start. The line break in the address has
    // become a space, so "Bcc:" stays inside the To line instead of starting a header of its own.
    EXPECT_EQ(text.rfind("To: bob@example.org Bcc: evil@example.org\nSubject: ", 0), 0u) << "no header can be forged";
    EXPECT_NE(text.find("\n042917\n"), std::string::npos);
    std::string second = SendMail(settings, CodeMail("bob@example.org", "Bob", "111111", true), error);
    EXPECT_NE(second, name);
    EXPECT_LT(name, second) << "names sort in sending order";
    // Two mails were sent, so a leftover working file would make this three.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(settings.outboxFolder)) files += e.is_regular_file();
    EXPECT_EQ(files, 2u) << "no temporary files are left behind";
}

TEST(Mail, TheCommandGetsTheMailOnItsInputWithoutAShell) {
    TempFolder dir;
    MailSettings settings;
    settings.outboxFolder = dir.path("outbox/");
    // The program is run directly: a ";" in an argument is just a character.
    settings.command = {"dd", "of=" + dir.path("piped;touch pwned"), "status=none"};
    std::string error;
    Mail m{"a@b.c", "Subject", "Body\n"};
    ASSERT_FALSE(SendMail(settings, m, error).empty());
    EXPECT_EQ(error, "");
    // dd copies its input to the file named by "of=", so this file holds exactly the bytes the
    // command was given.
    EXPECT_EQ(ReadBytes(dir.path("piped;touch pwned")), FormatMail(m));
    // A shell would have ended the dd command at the ";" and run touch, leaving "pwned" in the
    // working directory.
    EXPECT_FALSE(std::filesystem::exists("pwned"));

    // A mail the command did not take did not go out: no name, and no file in the outbox.
    settings.command = {"false"};
    // The earlier mail may still lie in the outbox, so the check compares counts instead of
    // expecting an empty folder.
    size_t before = 0, after = 0;
    for (const auto& e : std::filesystem::directory_iterator(settings.outboxFolder)) before += e.is_regular_file();
    EXPECT_TRUE(SendMail(settings, m, error).empty());
    EXPECT_NE(error.find("mail command failed"), std::string::npos) << error;
    for (const auto& e : std::filesystem::directory_iterator(settings.outboxFolder)) after += e.is_regular_file();
    EXPECT_EQ(after, before);
}

TEST(Mail, AnOutboxThatCannotBeWrittenIsReported) {
    TempFolder dir;
    // A plain file stands where a parent folder is needed, so creating the outbox fails whatever
    // rights the user running the test has.
    WriteBytes(dir.path("not-a-folder"), "x");
    MailSettings settings;
    settings.outboxFolder = dir.path("not-a-folder/outbox/");
    std::string error;
    EXPECT_TRUE(SendMail(settings, Mail{"a@b.c", "S", "B"}, error).empty());
    EXPECT_NE(error.find("Couldn't write the mail"), std::string::npos) << error;
}

TEST(Mail, CommandLinesSplitOnSpacesAndQuotes) {
    EXPECT_EQ(SplitCommandLine("sendmail -t"), (std::vector<std::string>{"sendmail", "-t"}));
    // Runs of spaces yield no arguments, but a quoted empty string does yield one.
    EXPECT_EQ(SplitCommandLine("  \"my mailer\"  --to \"\" x "),
              (std::vector<std::string>{"my mailer", "--to", "", "x"}));
    EXPECT_TRUE(SplitCommandLine("   ").empty());
}

TEST(Documents, VersionLineIsReadAndLeftOutOfTheText) {
    TempFolder dir;
    struct Case {
        std::string file;
        bool ok;
        uint16_t version;
        std::string text;
    } cases[] = {
        {"version: 3\n# Terms\nBody\n", true, 3, "# Terms\nBody\n"},
        {"version: 65535\r\nx", true, 65535, "x"},
        {"# Terms\nversion: 4\n", true, 1, "# Terms\nversion: 4\n"},
        {"version: 0\nx", false, 0, ""},
        {"version: 65536\nx", false, 0, ""},
        {"version: two\nx", false, 0, ""},
        {"version: 2", true, 2, ""},
    };
    // Only a first line counts as the version line: "# Terms\nversion: 4\n" keeps its whole text
    // and gets version 1. 65535 is the largest value a uint16_t holds, so 65536 is refused rather
    // than wrapped to 0.
    for (const Case& c : cases) {
        WriteBytes(dir.path("doc.md"), c.file);
        LegalDocument d;
        std::string err = ReadLegalDocument(dir.path("doc.md"), 1, d);
        EXPECT_EQ(err.empty(), c.ok) << c.file << ": " << err;
        if (!c.ok) continue;
        EXPECT_EQ(d.version, c.version) << c.file;
        EXPECT_EQ(d.text, c.text) << c.file;
        EXPECT_EQ(d.kind, 1);
    }
}

TEST(Documents, TheDemoDocumentsLoadAndAMissingOneIsNamed) {
    LegalDocuments docs;
    ASSERT_EQ(LoadLegalDocuments(std::string(VANTOR_SOURCE_DIR) + "/demo/documents", docs), "");
    EXPECT_EQ(DocumentOfKind(docs, 0).kind, 0);
    EXPECT_EQ(DocumentOfKind(docs, 2).kind, 2);
    // A kind outside the known ones falls back to the document of kind 2.
    EXPECT_EQ(DocumentOfKind(docs, 9).kind, 2);
    EXPECT_GT(docs.terms.text.size(), 2000u) << "long enough to need scrolling";
    TempFolder dir;
    WriteBytes(dir.path(TermsFileName), "t");
    WriteBytes(dir.path(ConductFileName), "c");
    // Two of the three files exist, so the error has to name the privacy file.
    std::string err = LoadLegalDocuments(dir.folder(), docs);
    EXPECT_NE(err.find(PrivacyFileName), std::string::npos) << err;
}

}  // namespace
