// KnownServers: reading the record of other servers' keys line by line, and adding a server to
// it by replacing the whole file.
#include "net/known_servers.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "net/secure_channel.h"
#include "platform/files.h"

namespace {

enum class RecordRead : uint8_t { Missing, Read, Unreadable };

// The whole record, or why not. Only a regular file is opened: a folder or a pipe planted at
// the path would otherwise fail late or block the frame.
RecordRead readRecord(const std::string& path, std::string& text) {
    text.clear();
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(NativePath(path), error);
    if (status.type() == std::filesystem::file_type::not_found) return RecordRead::Missing;
    if (error || status.type() != std::filesystem::file_type::regular) return RecordRead::Unreadable;
    std::ifstream in(NativePath(path), std::ios::binary);
    if (!in) return RecordRead::Unreadable;
    text.resize(KnownServersFileLimit + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return RecordRead::Unreadable;
    text.resize(static_cast<size_t>(in.gcount()));
    return text.size() > KnownServersFileLimit ? RecordRead::Unreadable : RecordRead::Read;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Calls visit(name, keyText) for every line that is not empty or a comment.
template <typename Visit>
void forEachEntry(std::string_view text, Visit visit) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
        while (!line.empty() && (isBlank(line.back()) || line.back() == '\r')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        size_t gap = 0;
        while (gap < line.size() && !isBlank(line[gap])) ++gap;
        std::string_view keyText = line.substr(gap);
        while (!keyText.empty() && isBlank(keyText.front())) keyText.remove_prefix(1);
        visit(line.substr(0, gap), keyText);
    }
}

bool sameName(std::string_view written, std::string_view name) {
    return written.size() == name.size() &&
           std::equal(written.begin(), written.end(), name.begin(), [](char a, char b) { return lowerAscii(a) == b; });
}

// A name that keeps its line whole and is never taken for a comment or a key.
bool isWritableName(std::string_view name) {
    return !name.empty() && name.front() != '#' &&
           std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 127; });
}

constexpr const char* RecordHeader =
    "# The keys of the servers this launcher has connected to, other than the official one.\r\n"
    "# A server that later presents another key is refused. Delete its line only when its\r\n"
    "# operator confirms that the key was changed; the next connection records the new one.\r\n";

}  // namespace

std::string knownServerName(std::string_view host, uint16_t port) {
    std::string name;
    const bool bracket = host.find(':') != std::string_view::npos;
    if (bracket) name += '[';
    for (char c : host) name += lowerAscii(c);
    if (bracket) name += ']';
    return name + ":" + std::to_string(port);
}

KnownKeyVerdict KnownServers::check(std::string_view host, uint16_t port, std::span<const uint8_t, 32> key) const {
    const std::string name = knownServerName(host, port);
    bool known = false;
    bool other = false;
    const auto kept = keptThisRun.find(name);
    if (kept != keptThisRun.end()) {
        if (std::equal(key.begin(), key.end(), kept->second.begin()))
            known = true;
        else
            other = true;
    }
    if (!recordPath.empty()) {
        std::string text;
        const RecordRead read = readRecord(recordPath, text);
        if (read == RecordRead::Unreadable) return KnownKeyVerdict::Unreadable;
        forEachEntry(text, [&](std::string_view written, std::string_view keyText) {
            if (!sameName(written, name)) return;
            std::array<uint8_t, 32> recorded{};
            // A line for this server whose key cannot be read is no licence to take any key.
            if (fromHex(keyText, recorded) && std::equal(key.begin(), key.end(), recorded.begin()))
                known = true;
            else
                other = true;
        });
    }
    if (known) return KnownKeyVerdict::Known;
    return other ? KnownKeyVerdict::Changed : KnownKeyVerdict::FirstVisit;
}

bool KnownServers::remember(std::string_view host, uint16_t port, std::span<const uint8_t, 32> key,
                            std::error_code& error) {
    error.clear();
    const std::string name = knownServerName(host, port);
    auto keepForThisRun = [&] {
        std::copy(key.begin(), key.end(), keptThisRun[name].begin());
        return false;
    };
    if (recordPath.empty()) {
        keepForThisRun();
        return true;
    }
    if (!isWritableName(name)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return keepForThisRun();
    }
    std::string text;
    const RecordRead read = readRecord(recordPath, text);
    if (read == RecordRead::Unreadable) {
        error = std::make_error_code(std::errc::io_error);
        return keepForThisRun();
    }
    if (read == RecordRead::Missing || text.empty()) text = RecordHeader;
    if (text.back() != '\n') text += "\r\n";
    text += name + " " + toHex(key) + "\r\n";
    const std::string folder = ParentFolder(recordPath);
    if (!folder.empty()) {
        std::error_code ignored;  // a folder that cannot be made shows as the write failing
        std::filesystem::create_directories(NativePath(folder), ignored);
    }
    if (!ReplaceFileContents(recordPath, text, true, error)) return keepForThisRun();
    keptThisRun.erase(name);
    return true;
}
