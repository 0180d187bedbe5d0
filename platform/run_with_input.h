// Running a program to completion with a text on its standard input, without a shell, and the
// Windows quoting that turns an argument vector into one command line.
#pragma once

#include <string>
#include <vector>

// Runs argv[0] (found through PATH, or by the system's own search on Windows) with the
// arguments argv[1..], no shell in between, so nothing in the arguments or the input can change
// what runs. `input` is written to its standard input, which is then closed; its standard
// output and error are the caller's. Waits for it to end and returns its exit status, or -1
// when argv is empty, it could not be started, or it was killed by a signal (on Windows, where
// there are none, a crashed program's status is its exception code). A program that stops
// reading early does not harm the caller. Safe to call from several threads at once.
int RunWithInput(const std::vector<std::string>& argv, const std::string& input);

// Joins an argument vector into a Windows command line that the C runtime splits back into the
// same words: the first (the program) in plain quotes, which it cannot contain; the others as
// they are when they have no blank or quote and are not empty, else in quotes with every quote
// escaped and the backslashes before a quote or the closing quote doubled.
std::string QuoteWindowsCommandLine(const std::vector<std::string>& argv);
