// The ".old" copies an installation set aside, listed in "update-old.txt" in the game folder
// (one full path per line, CR LF on disk, LF also read), and their deletion at the next start.
#pragma once

#include <string>
#include <vector>

// Appends each path as one line to folder + "update-old.txt", creating the file when missing.
// `folder` ends in a separator. Returns false when the file cannot be written (callers ignore
// it: an unlisted copy only stays on disk).
bool appendOldFiles(const std::string& folder, const std::vector<std::string>& oldPaths);

// Deletes every path listed in folder + "update-old.txt" (a file or an empty folder; a path
// that no longer exists counts as deleted). Lines it cannot delete are kept for the next start;
// a line that can name no path (one holding a NUL byte, or longer than any path) is dropped
// untouched. The list is removed when no line is left. Reports nothing and never fails.
void cleanUpOldFiles(const std::string& folder);
