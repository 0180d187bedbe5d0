// The real launcher at start-up: where it puts the game folder, the clean-up of ".old" copies,
// and the window's own edge. It runs in screenshot mode so it exits by itself, against a port
// the system gave this test, where no server answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/run_with_input.h"
#include "tests/support/silent_udp_port.h"
#include "tests/support/temp_folder.h"
#include "tests/unit/platform/platform_support.h"

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace fs = std::filesystem;

namespace {
// The theme's edge colour (52, 52, 52): the rule under the title bar and the window's border.
constexpr unsigned char EdgeGrey = 52;

// Runs a copy of the launcher from a folder of its own (so no file beside the build's own binary
// decides the game folder) with LOCALAPPDATA set to `localAppData` and the given arguments.
// Nothing answers on its server's port: it starts, cannot reach a server, and still runs its frames.
int RunLauncher(const TempFolder& temp, const std::string& localAppData, const std::vector<std::string>& arguments) {
    const std::string name = std::string("VantorLauncher") + VANTOR_EXE_SUFFIX;
    const std::string launcher = temp.path("launcher/" + name);
    fs::create_directories(temp.path("launcher"));
    fs::copy_file(std::string(VANTOR_BIN_DIR) + "/" + name, launcher, fs::copy_options::overwrite_existing);
    SilentUdpPort noServer;
    EXPECT_NE(noServer.port(), 0) << "no loopback port from the system";
    ScopedEnvironment environment(
        std::vector<std::pair<std::string, const char*>>{{"LOCALAPPDATA", localAppData.c_str()}});
    std::vector<std::string> argv = {launcher, "--screenshot", temp.path("shot.png"), "--frames",
                                     "3",      "--server",     noServer.address()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunWithInput(argv, "");
}

TEST(LocalStartup, CreatesTheGameFolderInLocalAppData) {
    TempFolder temp("e2e-appdata");
    fs::create_directories(temp.path("appdata"));
    ASSERT_EQ(RunLauncher(temp, temp.path("appdata"), {}), 0);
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
    ASSERT_EQ(RunLauncher(temp, temp.path("appdata"), {"--dir", game}), 0);
    EXPECT_FALSE(fs::exists(game + "vantor.exe.old"));
    EXPECT_FALSE(fs::exists(game + "data/pack.bin.old"));
    EXPECT_FALSE(fs::exists(game + "update-old.txt"));
    EXPECT_EQ(ReadBytes(game + "data/pack.bin"), "current pack");
    EXPECT_FALSE(fs::exists(temp.path("appdata")));  // "--dir" decides the game folder
}

// Where no window manager draws the window's edge, the launcher draws a 1-pixel border all round:
// on Linux, and under Wine, which takes the corner and border attributes of the desktop window
// manager and draws neither.
TEST(LocalStartup, DrawsItsOwnEdgeWhereTheSystemDrawsNone) {
#ifdef _WIN32
    if (!HasEnvironmentValue("WINEPREFIX")) GTEST_SKIP() << "on Windows itself the window manager may draw the edge";
#endif
    TempFolder temp("e2e-edge");
    ASSERT_EQ(RunLauncher(temp, temp.path("appdata"), {"--dir", temp.path("game/")}), 0);
    int width = 0, height = 0, channels = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> picture(
        stbi_load(temp.path("shot.png").c_str(), &width, &height, &channels, 3), stbi_image_free);
    ASSERT_NE(picture, nullptr) << "no readable screenshot";
    const unsigned char* pixels = picture.get();
    ASSERT_EQ(width, 760);
    ASSERT_EQ(height, 560);
    int offEdge = 0;
    std::string first;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (x != 0 && y != 0 && x != width - 1 && y != height - 1) continue;
            const unsigned char* p = pixels + (static_cast<std::size_t>(y) * width + x) * 3;
            if (p[0] == EdgeGrey && p[1] == EdgeGrey && p[2] == EdgeGrey) continue;
            if (offEdge++ == 0)
                first = std::to_string(x) + "," + std::to_string(y) + " is " + std::to_string(p[0]) + "," +
                        std::to_string(p[1]) + "," + std::to_string(p[2]);
        }
    }
    EXPECT_EQ(offEdge, 0) << "of the " << 2 * (width + height) - 4 << " edge pixels; the first: " << first;
}
}  // namespace
