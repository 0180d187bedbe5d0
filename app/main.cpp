// VantorLauncher's entry point: everything happens in RunLauncher (app/startup.h), with the
// arguments in UTF-8 whatever the system's code page.

#include <string>
#include <vector>

#include "app/startup.h"
#include "platform/memory.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    SetUpAllocator();
    const std::vector<std::string> arguments = ProgramArguments(argc, argv);
    std::vector<const char*> words;
    for (const std::string& argument : arguments) words.push_back(argument.c_str());
    return RunLauncher(static_cast<int>(words.size()), words.data());
}
