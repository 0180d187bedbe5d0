// The Windows command-line splitting rules, so a platform that passes argument vectors can
// start a program with exactly the arguments Windows would give it for the same command line.
#pragma once

#include <string>
#include <vector>

// Splits a command line as the Windows C runtime does: the first word (the program) ends at
// its closing quote or the first blank, with no escapes; later words are separated by spaces
// and tabs, double quotes group, 2n backslashes before a quote give n backslashes and a
// grouping quote, 2n+1 give n backslashes and a literal quote, "" inside a group is a literal
// quote, and other backslashes are literal.
std::vector<std::string> SplitWindowsCommandLine(const std::string& commandLine);
