// Path splitting shared by every platform, done on the native (wide on Windows) form of a path.
#include "platform/files.h"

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
