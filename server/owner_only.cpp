// Owner-only files and folders through std::filesystem's permission bits: created with no rights
// for group and others, or stripped of them, with a log line when an existing file changes.
#include "server/owner_only.h"

#include "server/server_log.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr fs::perms OthersRights = fs::perms::group_all | fs::perms::others_all;

std::string Octal(fs::perms p) {
    char text[8];
    snprintf(text, sizeof text, "%04o", static_cast<unsigned>(p & fs::perms::mask));
    return text;
}

}  // namespace

std::string CreateOwnerOnlyFolder(const std::string& folder) {
    std::error_code ec;
    fs::path path(folder);
    // Which folders are missing, outermost first, so each is made private before anything goes in.
    std::vector<fs::path> missing;
    for (fs::path p = path; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.insert(missing.begin(), p);
        if (p == p.parent_path()) break;
    }
    for (const fs::path& p : missing) {
        if (p.filename().empty()) continue;  // "data/" names the same folder as "data"
        if (!fs::create_directory(p, ec) && ec) return "Couldn't create the folder " + p.string();
        fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (ec) return "Couldn't make the folder " + p.string() + " private to its owner";
    }
    if (!fs::is_directory(path, ec)) return "Couldn't create the folder " + folder;
    return "";
}

std::string MakeOwnerOnlyFile(const std::string& path, const std::string& what, bool create) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) {
        if (!create) return "";
        {
            std::ofstream out(path, std::ios::binary | std::ios::app);  // empty: nothing to hide yet
            if (!out) return "Couldn't create " + path;
        }
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
        if (ec) return "Couldn't make " + path + " private to its owner";
        return "";
    }
    const fs::perms rights = status.permissions();
    if ((rights & OthersRights) == fs::perms::none) return "";
    fs::permissions(path, OthersRights, fs::perm_options::remove, ec);
    if (ec) return "Couldn't make " + path + " private to its owner (it is " + Octal(rights) + ")";
    ServerLog(what + " " + path + " was open to other users (mode " + Octal(rights) + "): made it owner-only (mode " +
              Octal(rights & ~OthersRights) + ")");
    return "";
}

std::string ModeText(const std::string& path) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) return "";
    return Octal(status.permissions());
}

bool ReadableByOthers(const std::string& path) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) return false;
    return (status.permissions() & (fs::perms::group_read | fs::perms::others_read)) != fs::perms::none;
}
