// The account and session files: a header line and five key=value lines, CR LF on disk.
#include "local/account_file.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/files.h"

namespace {
void ApplyLine(AccountFile& account, const std::string& line) {
    if (line.empty() || line[0] == '#') return;
    std::size_t equals = line.find('=');
    if (equals == std::string::npos) return;
    std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    if (key == "server")
        account.server = value;
    else if (key == "username")
        account.username = value;
    else if (key == "nickname")
        account.nickname = value;
    else if (key == "handle")
        account.handle = value;
    else if (key == "token")
        account.token = value;
}

}  // namespace

AccountFile ReadAccountFile(const std::string& path) {
    AccountFile account;
    std::ifstream in(NativePath(path), std::ios::binary);
    if (!in) return account;
    // Line by line with a bound, so a damaged file of one endless line costs no more memory
    // than a sound one; an over-long line cannot be a key this launcher wrote and is skipped.
    std::string line;
    bool overlong = false;
    char c;
    while (in.get(c)) {
        if (c == '\n') {
            if (!overlong) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                ApplyLine(account, line);
            }
            line.clear();
            overlong = false;
        } else if (!overlong) {
            line += c;
            if (line.size() > AccountLineLimit) {
                overlong = true;
                line.clear();
            }
        }
    }
    if (!overlong && !line.empty()) {
        if (line.back() == '\r') line.pop_back();
        ApplyLine(account, line);
    }
    return account;
}

std::string FormatAccountFile(const AccountFile& account) {
    // Values come from the server and the command line; a line break inside one would end
    // its line early and could plant a key of its own, so line breaks are left out.
    auto line = [](const char* key, const std::string& value) {
        std::string text = key;
        for (char c : value)
            if (c != '\r' && c != '\n') text += c;
        return text + "\r\n";
    };
    std::string text = std::string(AccountFileHeader) + "\r\n";
    text += line("server=", account.server);
    text += line("username=", account.username);
    text += line("nickname=", account.nickname);
    text += line("handle=", account.handle);
    text += line("token=", account.token);
    return text;
}

bool WriteAccountFile(const std::string& path, const AccountFile& account) {
    std::string parent = ParentFolder(path);
    if (!parent.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(NativePath(parent), ignored);
    }
    // Replaced whole through a temporary file: a crash or a full disk keeps the previous
    // login instead of leaving half a file. The token makes it the user's business alone.
    std::error_code error;
    return ReplaceFileContents(path, FormatAccountFile(account), true, error);
}

void LogOut(AccountFile& account, bool& dontRemember, const LauncherPaths& paths) {
    account = AccountFile{};
    if (!dontRemember) WriteAccountFile(paths.userFolder + AccountFileName, account);
    dontRemember = false;
    std::error_code ignored;
    std::filesystem::remove(NativePath(paths.userFolder + SessionFileName), ignored);
}
