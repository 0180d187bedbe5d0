// Runs a program (no shell) with a text on its standard input and waits for it.
// Kept here until platform/ offers the same service; then this file folds into it.
#pragma once

#include <string>
#include <vector>

// argv[0] is the program (looked up in PATH). Returns its exit status, or -1 when it could not
// be started or was killed.
int RunWithInput(const std::vector<std::string>& argv, const std::string& input);
