// The demo game: a small window that shows it was started by the launcher ("--launched") and
// who is logged in (session.ini, else account.ini), and a launched.txt report beside itself.
#include "local/account_file.h"
#include "local/launcher_paths.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "raylib.h"
#include "ui/theme.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Turns the command line and a stored login into two outputs: a text report and a window that
// closes by itself. main parses the arguments first, and a mistake or a help request ends the run
// before anything is written. FindLogin then picks one Login, which feeds both the report and the
// window's lines. A Login with empty source and path means that no usable file was found.
struct Login {
    std::string source;  // "session.ini", "account.ini" or empty
    std::string path;
    AccountFile account;
};

// A lookup that fails counts as a missing file: the error_code overload returns false where the
// other one would throw.
bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(NativePath(path), ec);
}

// The launcher keeps its files in the game folder's "user" folder; a game found elsewhere
// also looks where a launcher without a game folder would have put them.
Login FindLogin(const std::string& ownFolder) {
    // ownFolder must already end in a separator, since the folder name is appended to it directly.
    const char sep = NativeSeparator();
    std::vector<std::string> userFolders = {ownFolder + "user" + sep};
    std::string perUser = PerUserDataFolder();
    // With an empty perUser the path would start at the file system's root, so that folder is left
    // out.
    if (!perUser.empty()) userFolders.push_back(perUser + sep + "Vantor" + sep + "user" + sep);
    // The file name is the outer loop, so a session file in either folder wins over an account
    // file in the game's own folder.
    for (const char* name : {SessionFileName, AccountFileName}) {
        for (const std::string& folder : userFolders) {
            std::string path = folder + name;
            if (!Exists(path)) continue;
            Login login{name, path, ReadAccountFile(path)};
            // A file with neither username nor token doesn't end the search; the next candidate is
            // tried.
            if (!login.account.username.empty() || !login.account.token.empty()) return login;
        }
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args = ProgramArguments(argc, argv);
    // Drops the program's own name; an empty list is left alone, as begin() + 1 would lie past its
    // end.
    args.erase(args.begin(), args.begin() + (args.empty() ? 0 : 1));
    bool launched = false;
    double seconds = 6.0;
    const char* usage =
        "Usage: vantor.exe [--launched] [--seconds S]\n"
        "  --launched   how the launcher starts the game (PLAY)\n"
        "  --seconds S  how long the window stays up (default 6; a click closes it sooner)\n"
        "Writes launched.txt beside itself: its arguments and who is logged in.\n";
    std::string mistake;
    // Parsing stops at the first mistake, so a --help after it is not reached.
    for (size_t i = 0; i < args.size() && mistake.empty(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else if (args[i] == "--launched") {
            launched = true;
        } else if (args[i] == "--seconds") {
            // atof gives 0 for text that is no number, so "abc", 0, negative and missing values
            // are all refused. The index moves on only when the value is taken.
            if (i + 1 < args.size() && std::atof(args[i + 1].c_str()) > 0)
                seconds = std::atof(args[++i].c_str());
            else
                mistake = "--seconds needs a number of seconds";
        } else {
            mistake = "unknown option " + args[i];
        }
    }
    if (!mistake.empty()) {
        std::fprintf(stderr, "vantor.exe: %s\n%s", mistake.c_str(), usage);
        return 2;
    }
    std::string ownFolder = GetLauncherFolder();
    std::error_code ec;
    std::string workingDir = NarrowPath(std::filesystem::current_path(ec));
    Login login = FindLogin(ownFolder);

    // The report comes first, so it exists even where no window can open. The token is a
    // secret: the report says whether one came, never what it is.
    {
        // Written under another name and renamed, so a reader never sees half a report.
        std::ofstream out(NativePath(ownFolder + "launched.txt.part"), std::ios::binary | std::ios::trunc);
        out << "arguments=";
        for (size_t i = 0; i < args.size(); ++i) out << (i ? " " : "") << args[i];
        out << "\nlaunched=" << (launched ? "yes" : "no") << "\nworking directory=" << workingDir
            << "\nlogin file=" << (login.path.empty() ? "(none)" : login.path) << "\nserver=" << login.account.server
            << "\nusername=" << login.account.username << "\nnickname=" << login.account.nickname
            << "\nhandle=" << login.account.handle << "\ntoken="
            << (login.account.token.empty()
                    ? "(none)"
                    : "(present, " + std::to_string(login.account.token.size()) + " characters)")
            << "\n";
        // Closing flushes the buffered text and lets go of the file before the rename; Windows may
        // refuse to rename an open file.
        out.close();
        // Replaces the report of an earlier run. A failure lands in ec and is not reported, and
        // the window still opens.
        std::filesystem::rename(NativePath(ownFolder + "launched.txt.part"), NativePath(ownFolder + "launched.txt"),
                                ec);
    }

    // Set before InitWindow, so that its informational messages are held back too.
    SetTraceLogLevel(LOG_WARNING);
    InitWindow(520, 300, "Vantor");
    SetTargetFPS(60);
    BuildDotFont();
    std::string who = login.account.handle.empty() ? login.account.username : login.account.handle;
    std::string line1 = launched ? "Started by the launcher (--launched)" : "Not started by the launcher";
    std::string line2 = who.empty() ? "Nobody is logged in" : "Logged in as " + who;
    std::string line3 = login.source.empty() ? "(no session.ini or account.ini found)" : "from " + login.source;
    // Counted from here, the time spent opening the window doesn't shorten its stay, and a change
    // of the system clock doesn't affect it.
    auto start = std::chrono::steady_clock::now();
    while (!WindowShouldClose()) {
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed > seconds || IsMouseButtonReleased(MOUSE_BUTTON_LEFT)) break;
        BeginDrawing();
        ClearBackground(ColorBackground);
        DrawRectangle(0, 0, 520, 6, launched ? ColorGood : ColorBad);
        DrawDotTextCentered("VANTOR", Vector2{260, 60}, 5.0f, ColorText);
        DrawDotTextCentered("the demo game", Vector2{260, 100}, 1.8f, ColorDim);
        DrawDotTextCentered(line1, Vector2{260, 150}, 1.8f, launched ? ColorGood : ColorBad);
        DrawDotTextCentered(line2, Vector2{260, 185}, 2.0f, ColorText);
        DrawDotTextCentered(line3, Vector2{260, 212}, 1.4f, ColorDim);
        char closing[64];
        // The cast drops the fraction and 1 is added, so the countdown ends at 1, not 0: with 6
        // seconds, 0.5 elapsed shows 6 and 5.9 shows 1.
        snprintf(closing, sizeof closing, "closes in %d s, or click", static_cast<int>(seconds - elapsed) + 1);
        DrawDotTextCentered(closing, Vector2{260, 270}, 1.3f, ColorDim);
        // Also waits out the frame and polls input; without it the loop's close and click tests
        // would see nothing new.
        EndDrawing();
    }
    CloseWindow();
    return 0;
}
