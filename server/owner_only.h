// Files only the server's own user may read: the data folder's database, journal and outbox,
// created owner-only, and the check that tells an operator when a secret is open to others.
#pragma once

#include <string>

// Creates the folder and any missing folder above it, each it creates with mode 0700; a folder
// that already exists keeps its mode (it may be one the operator shares, such as ".").
// Returns an error sentence naming the folder, or empty.
std::string CreateOwnerOnlyFolder(const std::string& folder);

// Creates the file empty with mode 0600 when it does not exist yet; an existing file that group
// or others may read or write loses those rights (what the owner has stays), and the log says
// so, naming `what`. Returns an error sentence, or empty.
std::string MakeOwnerOnlyFile(const std::string& path, const std::string& what, bool create);

// "0644": the rights of an existing file as an operator writes them; empty when it does not exist.
std::string ModeText(const std::string& path);

// Whether an existing file may be read by its group or by others.
bool ReadableByOthers(const std::string& path);
