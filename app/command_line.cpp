// The command line and the server setting: LaunchOptions, passThroughArguments, the host and
// port, and the page a "--page" name starts on.

#include <climits>
#include <cstdlib>
#include <string>

#include "app/startup.h"

namespace {

// One argument in double quotes, as the restarted launcher's command-line rules read it back:
// an ordinary argument comes through unchanged; only backslashes in front of a quote (the
// closing one too, as in a folder "C:\Games\") are doubled and an inner quote gets its
// backslash. Unescaped, such an argument would swallow the ones after it at the restart.
std::string QuoteArgument(const std::string& argument) {
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        quoted += c;
        backslashes = 0;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

}  // namespace

LaunchOptions ParseCommandLine(int argc, const char* const* argv) {
    LaunchOptions options;
    // The successor of a restart must get exactly our arguments back, so every argument but
    // our own restart flag is kept, option values included, each in quotes.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i] ? argv[i] : "";
        if (argument == "--launcher-updated") continue;
        if (!options.passThroughArguments.empty()) options.passThroughArguments += ' ';
        options.passThroughArguments += QuoteArgument(argument);
    }
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i] ? argv[i] : "";
        if (argument == "--launcher-updated") {
            options.launcherUpdated = true;
            continue;
        }
        const bool takesValue = argument == "--server" || argument == "--dir" || argument == "--screenshot" ||
                                argument == "--frames" || argument == "--page";
        if (!takesValue || i + 1 >= argc) continue;
        const std::string value = argv[++i] ? argv[i] : "";
        if (argument == "--server")
            options.serverSetting = value;
        else if (argument == "--dir")
            options.dirOption = value;
        else if (argument == "--screenshot")
            options.screenshotFile = value;
        else if (argument == "--page")
            options.pageName = value;
        else {
            // strtol reads like atol but stops at the limits of long instead of overflowing.
            const long frames = std::strtol(value.c_str(), nullptr, 10);
            options.frameCount = frames > INT_MAX ? INT_MAX : frames < INT_MIN ? INT_MIN : static_cast<int>(frames);
        }
    }
    return options;
}

ServerAddress SplitServerSetting(const std::string& setting) {
    ServerAddress address;
    if (setting.empty()) return address;
    const std::size_t colon = setting.rfind(':');
    if (colon == std::string::npos) {
        address.host = setting;
        return address;
    }
    address.host = setting.substr(0, colon);
    const long port = std::strtol(setting.c_str() + colon + 1, nullptr, 10);
    address.port = (port >= 1 && port <= 65535) ? static_cast<int>(port) : 27777;
    return address;
}

PageId InitialPageFor(const std::string& pageName) {
    if (pageName == "login") return PageId::LogInPage;
    if (pageName == "signup1") return PageId::SignUpDetailsPage;
    if (pageName == "signup2") return PageId::TermsPage;
    if (pageName == "signup3") return PageId::PrivacyPage;
    if (pageName == "signup4") return PageId::AccountCreatedPage;
    if (pageName == "forgot") return PageId::ForgotPasswordPage;
    return PageId::HomePage;
}
