// "update-old.txt": the list of ".old" copies set aside by installations, deleted at the next start.
#include "update/old_files.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/files.h"

namespace {
constexpr const char* OldFilesList = "update-old.txt";

// No path on any system the launcher runs on comes near this many bytes, so a longer line can
// name no file; it is dropped without being held in memory.
constexpr std::size_t OldFilesLineLimit = 128 * 1024;

// Reads the next line (LF or CR LF) into `line`; false at the end of the file. A line over the
// limit comes back empty, as a line that names nothing.
bool ReadListLine(std::istream& in, std::string& line) {
    line.clear();
    bool any = false, overlong = false;
    char c;
    while (in.get(c)) {
        any = true;
        if (c == '\n') break;
        if (overlong) continue;
        line += c;
        if (line.size() > OldFilesLineLimit) {
            overlong = true;
            line.clear();
        }
    }
    if (!overlong && !line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

// Deletes one listed copy; true when it is gone (or never was), false when it must be kept.
bool DeleteOldCopy(const std::string& line) {
    std::filesystem::path path = NativePath(line);
    std::error_code error;
    std::filesystem::remove(path, error);  // a file or an empty folder; missing counts as gone
    if (!error) return true;
    std::error_code statusError;
    bool exists = std::filesystem::exists(path, statusError);
    // A path whose existence cannot be told is kept: it may be a copy still in the way.
    if (statusError) return false;
    return !exists;
}
}  // namespace

bool appendOldFiles(const std::string& folder, const std::vector<std::string>& oldPaths) {
    if (oldPaths.empty()) return true;
    // Replaced whole rather than appended to: a line cut short by a full disk could name
    // another file, which the next start would delete.
    std::string lines;
    for (const std::string& path : oldPaths) lines += path + "\r\n";
    std::error_code error;
    return AppendFileContents(folder + OldFilesList, lines, error);
}

void cleanUpOldFiles(const std::string& folder) {
    const std::filesystem::path listPath = NativePath(folder + OldFilesList);
    std::error_code statusError;
    if (!std::filesystem::is_regular_file(listPath, statusError)) return;  // most often: no list
    std::vector<std::string> kept;
    {
        std::ifstream in(listPath, std::ios::binary);
        if (!in) return;
        std::string line;
        while (ReadListLine(in, line)) {
            // A NUL byte ends a path for the system, which would delete whatever the text before
            // it names; no real path holds one, so such a line names nothing and is dropped.
            if (line.empty() || line.find('\0') != std::string::npos) continue;
            if (!DeleteOldCopy(line)) kept.push_back(line);
        }
    }
    std::error_code ignored;
    if (kept.empty()) {
        std::filesystem::remove(listPath, ignored);
        return;
    }
    std::string text;
    for (const std::string& line : kept) text += line + "\r\n";
    ReplaceFileContents(NarrowPath(listPath), text, false, ignored);
}
