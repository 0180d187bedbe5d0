// The Windows command-line splitting rules, shared by every platform (the POSIX process start
// uses them to turn the launcher's quoted command lines back into argument vectors).
#include "platform/command_line.h"

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

std::vector<std::string> SplitWindowsCommandLine(const std::string& commandLine) {
    std::vector<std::string> words;
    std::size_t i = 0;
    const std::size_t n = commandLine.size();

    // The program name: quotes group, backslashes are plain path characters.
    std::string program;
    bool quoted = false;
    while (i < n) {
        char c = commandLine[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (IsBlank(c) && !quoted) {
            break;
        } else {
            program += c;
        }
        ++i;
    }
    words.push_back(program);

    for (;;) {
        while (i < n && IsBlank(commandLine[i])) ++i;
        if (i >= n) break;
        std::string word;
        bool inGroup = false;
        while (i < n) {
            char c = commandLine[i];
            if (c == '\\') {
                std::size_t slashes = 0;
                while (i < n && commandLine[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && commandLine[i] == '"') {
                    word.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) {
                        word += '"';
                        ++i;
                    }
                    // An even run leaves the quote to be read as a grouping quote.
                } else {
                    word.append(slashes, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (inGroup && i + 1 < n && commandLine[i + 1] == '"') {
                    word += '"';  // "" inside a group is one literal quote
                    i += 2;
                    continue;
                }
                inGroup = !inGroup;
                ++i;
                continue;
            }
            if (IsBlank(c) && !inGroup) break;
            word += c;
            ++i;
        }
        words.push_back(word);
    }
    return words;
}
