// Path splitting shared by every platform, done on the native (wide on Windows) form of a path,
// and appending to a file through whole-file replacement.
#include "platform/files.h"

#include <fstream>
#include <iterator>

namespace {
using NativeString = std::filesystem::path::string_type;
using NativeChar = NativeString::value_type;

bool IsSeparator(NativeChar c) { return c == NativeChar('/') || c == NativeChar('\\'); }

std::size_t LastSeparator(const NativeString& text) {
    for (std::size_t i = text.size(); i > 0; --i)
        if (IsSeparator(text[i - 1])) return i - 1;
    return NativeString::npos;
}
}  // namespace

std::string WithNativeSeparators(std::string path) {
    const char separator = NativeSeparator();
    if (separator != '/')
        for (char& c : path)
            if (c == '/') c = separator;
    return path;
}

std::string FolderPart(const std::string& path) {
    NativeString native = NativePath(path).native();
    std::size_t cut = LastSeparator(native);
    if (cut == NativeString::npos) return {};
    return NarrowPath(std::filesystem::path(native.substr(0, cut + 1)));
}

std::string ParentFolder(const std::string& path) {
    NativeString native = NativePath(path).native();
    std::size_t cut = LastSeparator(native);
    if (cut == NativeString::npos) return {};
    NativeString folder = native.substr(0, cut);
    while (!folder.empty() && IsSeparator(folder.back())) folder.pop_back();
    // A program in a root folder runs in that root, never in the drive's current directory
    // that a bare "C:" would name.
    if (folder.empty() || folder.back() == NativeChar(':')) folder += native[folder.size()];
    return NarrowPath(std::filesystem::path(folder));
}

bool AppendFileContents(const std::string& path, const std::string& text, std::error_code& error) {
    error.clear();
    const std::filesystem::path native = NativePath(path);
    std::string contents;
    if (std::filesystem::status(native, error).type() != std::filesystem::file_type::not_found) {
        if (error) return false;
        std::ifstream in(native, std::ios::binary);
        if (!in) {
            error = std::make_error_code(std::errc::io_error);
            return false;
        }
        contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) {
            error = std::make_error_code(std::errc::io_error);
            return false;
        }
    }
    error.clear();
    return ReplaceFileContents(path, contents + text, false, error);
}

std::string NearestExistingFolder(const std::string& path) {
    std::filesystem::path at = NativePath(path.empty() ? std::string(".") : path);
    std::error_code error;
    while (!std::filesystem::is_directory(at, error)) {
        std::filesystem::path parent = at.parent_path();
        if (parent.empty()) return ".";
        if (parent == at) break;  // A root that is not there: the system answers for it
        at = parent;
    }
    return NarrowPath(at);
}
