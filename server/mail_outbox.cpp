// Mail: one file per message in the outbox, written whole under a temporary name then renamed.
#include "server/mail_outbox.h"

#include "platform/run_with_input.h"
#include "server/owner_only.h"

#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Header values come from players (the address): a line break there would forge headers.
std::string OneLine(const std::string& s) {
    std::string out;
    // Each CR and each LF becomes one space, so the length stays the same: "a\r\nb" comes out as
    // "a", two spaces, "b".
    for (char c : s) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
    return out;
}

}  // namespace

// Only the two header values pass through OneLine. The body keeps its line breaks, because after
// the blank line they can no longer start a header.
std::string FormatMail(const Mail& mail) {
    return "To: " + OneLine(mail.to) + "\nSubject: " + OneLine(mail.subject) + "\n\n" + mail.body;
}

Mail CodeMail(const std::string& to, const std::string& nickname, const std::string& code, bool forReset) {
    Mail m;
    m.to = to;
    if (forReset) {
        m.subject = "Your Vantor password reset code";
        m.body =
            "Hello " + nickname +
            ",\n\nsomeone asked to reset the password of your Vantor account.\n"
            "Enter this code in the launcher, with your new password:\n\n" +
            code +
            "\n\nThe code works for 15 minutes. If it wasn't you, ignore this mail: your password stays as it is.\n";
    } else {
        m.subject = "Your Vantor verification code";
        m.body = "Hello " + nickname +
                 ",\n\nwelcome to Vantor. Enter this code in the launcher to confirm your email address:\n\n" + code +
                 "\n\nThe code works for 15 minutes.\n";
    }
    return m;
}

std::string SendMail(const MailSettings& settings, const Mail& mail, std::string& error) {
    // Shared by every call in the process; being atomic, it gives mails sent at the same moment
    // different numbers.
    static std::atomic<unsigned> sequence{0};
    error.clear();
    std::error_code ec;
    std::string folder = settings.outboxFolder;
    // Paths below are built by plain concatenation, so the folder has to end in a slash.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    if (!CreateOwnerOnlyFolder(settings.outboxFolder).empty()) {
        error = "Couldn't write the mail into " + folder;
        return "";
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    char name[96];
    // Thirteen digits of milliseconds come first, so names sort by time; the remainder keeps the
    // counter at six digits, and 32 random bits separate mails of different processes. A name
    // looks like 1700000000000-000007-0badf00d.mail, 34 characters, well inside the buffer.
    snprintf(name, sizeof name, "%013lld-%06u-%08x.mail", static_cast<long long>(ms), sequence++ % 1000000u,
             randombytes_random());
    std::string text = FormatMail(mail);
    // The temporary file lies in the outbox itself, so the rename stays within one folder and the
    // final name only ever shows a whole mail.
    std::string temp = folder + "." + name + ".part";
    // The mail holds a code that opens the account: the file is owner-only before it is written.
    if (!MakeOwnerOnlyFile(temp, "The mail", true).empty()) {
        sodium_memzero(text.data(), text.size());
        fs::remove(temp, ec);
        error = "Couldn't write the mail into " + folder;
        return "";
    }
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        // Closed before the check, because buffered text may reach the disk only now and a full
        // disk would show up here.
        out.close();
        if (!out) {
            sodium_memzero(text.data(), text.size());
            fs::remove(temp, ec);
            error = "Couldn't write the mail into " + folder;
            return "";
        }
    }
    fs::rename(temp, folder + name, ec);
    if (ec) {
        sodium_memzero(text.data(), text.size());
        fs::remove(temp, ec);
        error = "Couldn't store the mail in " + folder;
        return "";
    }
    if (!settings.command.empty()) {
        // The file already has its final name while the command runs; a failure takes it away
        // again.
        int status = RunWithInput(settings.command, text);
        if (status != 0) {
            // The mail did not go out: the outbox keeps only mails that did, and the caller
            // tells the player so.
            sodium_memzero(text.data(), text.size());
            fs::remove(folder + name, ec);
            error = "The mail command failed (status " + std::to_string(status) + ")";
            return "";
        }
    }
    sodium_memzero(text.data(), text.size());
    return name;
}

// One pass, with no escape character. The text a "b c"d "" gives three words: a, then b cd, then
// an empty one. An unclosed quote runs to the end of the text.
std::vector<std::string> SplitCommandLine(const std::string& text) {
    std::vector<std::string> words;
    std::string cur;
    // The second flag says that a word has begun, even an empty quoted one; runs of spaces
    // therefore add no words, while "" does.
    bool quoted = false, any = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any) words.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur.push_back(c);
            any = true;
        }
    }
    if (any) words.push_back(cur);
    return words;
}
