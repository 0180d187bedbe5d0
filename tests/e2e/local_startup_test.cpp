// The real launcher at start-up: where it puts the game folder, and the clean-up of ".old"
// copies. It runs in screenshot mode so it exits by itself, against a port with no server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {
// Nothing listens there: the launcher starts, cannot reach a server, and still runs its frames.
const std::string NoServer = "127.0.0.1:47913";

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Runs a copy of the launcher from `launcherFolder` (so no file beside the build's own binary
// decides the game folder) with the given environment assignments and arguments.
int RunLauncher(const TempFolder& temp, const std::string& environment, const std::string& arguments) {
    const std::string launcher = temp.path("launcher/VantorLauncher");
    fs::create_directories(temp.path("launcher"));
    fs::copy_file(std::string(VANTOR_BIN_DIR) + "/VantorLauncher", launcher, fs::copy_options::overwrite_existing);
    const std::string command = "env " + environment + " " + Quoted(launcher) + " --screenshot " +
                                Quoted(temp.path("shot.png")) + " --frames 3 --server " + NoServer + " " + arguments;
    return std::system(command.c_str());
}

TEST(LocalStartup, CreatesTheGameFolderInLocalAppData) {
    TempFolder temp("e2e-appdata");
    fs::create_directories(temp.path("appdata"));
    ASSERT_EQ(RunLauncher(temp, "LOCALAPPDATA=" + Quoted(temp.path("appdata")), ""), 0);
    EXPECT_TRUE(fs::is_directory(temp.path("appdata/Vantor")));
    EXPECT_TRUE(fs::exists(temp.path("shot.png")));  // it really ran its frames
}

TEST(LocalStartup, DeletesListedOldCopiesAndTheList) {
    TempFolder temp("e2e-oldfiles");
    const std::string game = temp.path("game/");
    WriteBytes(game + "vantor.exe.old", "previous game");
    WriteBytes(game + "data/pack.bin.old", "previous pack");
    WriteBytes(game + "data/pack.bin", "current pack");
    WriteBytes(game + "update-old.txt", game + "vantor.exe.old\r\n" + game + "data/pack.bin.old\r\n");
    ASSERT_EQ(RunLauncher(temp, "LOCALAPPDATA=" + Quoted(temp.path("appdata")), "--dir " + Quoted(game)), 0);
    EXPECT_FALSE(fs::exists(game + "vantor.exe.old"));
    EXPECT_FALSE(fs::exists(game + "data/pack.bin.old"));
    EXPECT_FALSE(fs::exists(game + "update-old.txt"));
    EXPECT_EQ(ReadBytes(game + "data/pack.bin"), "current pack");
    EXPECT_FALSE(fs::exists(temp.path("appdata")));  // "--dir" decides the game folder
}
}  // namespace
