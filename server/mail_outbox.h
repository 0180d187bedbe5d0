// Outgoing mail: every mail becomes one file in the outbox folder; an optional command (run
// without a shell) receives the same text on its standard input to send it for real.
#pragma once

#include <string>
#include <vector>

struct Mail {
    std::string to, subject, body;
};

struct MailSettings {
    std::string outboxFolder;          // dataFolder/outbox/
    std::vector<std::string> command;  // program and its arguments; empty = files only
};

// The mail as it is stored and piped: "To:", "Subject:", a blank line, the body; LF line ends.
std::string FormatMail(const Mail& mail);

// The mail carrying a six-digit code: the code stands alone on its own line.
Mail CodeMail(const std::string& to, const std::string& nickname, const std::string& code, bool forReset);

// Writes the mail file and, when a command is set, runs it. Returns the file's name once the mail
// went out (the file is written, and the command, if any, succeeded), or empty with `error`
// saying why; a mail that did not go out leaves no file behind.
std::string SendMail(const MailSettings& settings, const Mail& mail, std::string& error);

// Splits a command line into words: spaces separate, double quotes group. No shell involved.
std::vector<std::string> SplitCommandLine(const std::string& text);
