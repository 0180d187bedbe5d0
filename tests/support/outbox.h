// What the server's mail service left in an outbox folder: the mails, oldest first, and the
// six-digit code of the newest one, read the way a player reads it.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

// The names of the finished mails, oldest first (a mail's name starts with its time; files
// still being written start with a dot).
inline std::vector<std::string> MailFiles(const std::filesystem::path& outbox) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(outbox, ec)) {
        std::string n = e.path().filename().string();
        if (n[0] != '.' && n.size() > 5 && n.substr(n.size() - 5) == ".mail") names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The newest mail's text, or empty when there is none.
inline std::string NewestMail(const std::filesystem::path& outbox) {
    std::vector<std::string> names = MailFiles(outbox);
    return names.empty() ? "" : ReadBytes(outbox / names.back());
}

// The six-digit code standing alone on a line of `mail`, or empty.
inline std::string CodeInMail(const std::string& mail) {
    for (size_t start = 0; start < mail.size();) {
        size_t end = mail.find('\n', start);
        if (end == std::string::npos) end = mail.size();
        std::string line = mail.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() == 6 && line.find_first_not_of("0123456789") == std::string::npos) return line;
        start = end + 1;
    }
    return "";
}

inline std::string NewestCode(const std::filesystem::path& outbox) { return CodeInMail(NewestMail(outbox)); }
