// The Windows command-line quoting of RunWithInput, shared so it is tested on every platform.
#include "platform/run_with_input.h"

std::string QuoteWindowsCommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& word = argv[i];
        if (i == 0) {
            // The program name ends at its closing quote; no escapes apply to it.
            line += '"' + word + '"';
            continue;
        }
        line += ' ';
        if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) {
            line += word;
            continue;
        }
        line += '"';
        size_t backslashes = 0;
        for (char c : word) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            if (c == '"') backslashes = backslashes * 2 + 1;  // they and the quote become literal
            line.append(backslashes, '\\');
            backslashes = 0;
            line += c;
        }
        line.append(backslashes * 2, '\\');  // before the closing quote they must stay literal
        line += '"';
    }
    return line;
}
