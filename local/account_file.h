// The account file ("account.ini") that remembers a login between runs, and the session file
// ("session.ini") of the same format that hands a login to the game.
#pragma once

#include <cstddef>
#include <string>

#include "local/launcher_paths.h"

struct AccountFile {
    std::string server;  // the server setting the login was made on, as configured
    std::string username;
    std::string nickname;
    std::string handle;
    std::string token;  // the login token; empty when no login is remembered
};

// First line of both files.
inline constexpr const char* AccountFileHeader =
    "# Vantor: the online server and a remembered login (a token, never the password). Delete it to forget.";

// Longest line the reader considers; no value the launcher writes comes near it.
inline constexpr std::size_t AccountLineLimit = 64 * 1024;

// Reads an account or session file; never fails: a missing or unreadable file gives five
// empty values. Accepts LF or CR LF; "#" lines are comments; keys are exact and case-sensitive;
// the value is everything after the first "="; a repeated key keeps its last value; lines
// longer than AccountLineLimit bytes are skipped.
AccountFile ReadAccountFile(const std::string& path);

// The six lines of the file, each ending in CR LF; CR and LF bytes inside values are dropped
// so that no value can add a line of its own.
std::string FormatAccountFile(const AccountFile& account);

// Writes the six lines to `path`, creating its folders. The file is replaced whole (never
// half-written) and is readable and writable by the current user only. Nothing is reported
// to the player; the result says whether the new content is in place.
bool WriteAccountFile(const std::string& path, const AccountFile& account);

// Forgets the login: empties `account`, writes it to the account file unless `dontRemember`,
// clears `dontRemember` and deletes the session file. The caller then clears its signed-in
// and ban flags and goes to the home page with an empty status line.
void LogOut(AccountFile& account, bool& dontRemember, const LauncherPaths& paths);
