// The GLFW + OpenGL backend in a real window under Xvfb: exact pixels of the shapes, scissor
// and translation, read-back without flushing (and with 4x MSAA, resolved), PNG export of the
// screen, the font texture, frame pacing handing its idle time to the callback, and frames that
// the screen already shows being skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "gfx/frame_pacing.h"
#include "gfx/gfx_internal.h"
#include "gfx/raylib.h"
#include "gfx/rlgl.h"
#include "platform/run_with_input.h"
#include "tests/support/temp_folder.h"

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#ifndef _WIN32
#include <dlfcn.h>
#include <link.h>
#endif

namespace {

// The window system's libraries (the GL driver among them) are loaded when a window opens and
// unloaded when it closes. They stay loaded here, so that at exit the leak checker of the
// sanitizer builds still sees what their own data points to instead of calling it lost.
void KeepWindowSystemLoaded() {
#ifndef _WIN32
    std::vector<std::string> loaded;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* names) {
            if (info->dlpi_name && info->dlpi_name[0])
                static_cast<std::vector<std::string>*>(names)->push_back(info->dlpi_name);
            return 0;
        },
        &loaded);
    for (const std::string& name : loaded) dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

constexpr Color kBack{27, 27, 27, 255};
constexpr Color kRed{230, 40, 40, 255};
constexpr Color kGreen{40, 220, 90, 255};
constexpr Color kBlue{40, 60, 230, 255};
constexpr Color kWhite{255, 255, 255, 255};

struct Window : ::testing::Test {
    void SetUp() override {
        SetConfigFlags(FLAG_MSAA_4X_HINT | FLAG_WINDOW_UNDECORATED);
        SetTraceLogLevel(LOG_WARNING);
        InitWindow(760, 560, "gfx display test");
        ASSERT_FALSE(WindowShouldClose()) << "no window under Xvfb";
        KeepWindowSystemLoaded();
    }
    void TearDown() override { CloseWindow(); }
};

bool Same(Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

std::string Str(Color c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
}

#define EXPECT_PIXEL(img, x, y, colour)                  \
    EXPECT_PRED2(Same, GetImageColor(img, x, y), colour) \
        << "at " << (x) << "," << (y) << " got " << Str(GetImageColor(img, x, y))

TEST_F(Window, ShapesLandOnExactPixels) {
    EXPECT_NE(GetWindowHandle(), nullptr);
    BeginDrawing();
    ClearBackground(kBack);
    DrawRectangle(10, 20, 30, 40, kRed);
    DrawRectangleLines(100, 100, 20, 10, kGreen);
    BeginScissorMode(200, 200, 10, 10);
    DrawRectangle(190, 190, 40, 40, kBlue);
    EndScissorMode();
    rlPushMatrix();
    rlTranslatef(0, 30, 0);
    DrawRectangle(300, 0, 5, 5, kWhite);
    rlPopMatrix();
    DrawRectangle(320, 0, 5, 5, kWhite);
    DrawCircleV({400, 400}, 10, kRed);
    DrawRectangleRounded({500, 100, 40, 20}, 0.5f, 8, kGreen);
    DrawRectangleRoundedLinesEx({500, 200, 40, 20}, 0.5f, 8, 2, kBlue);
    rlDrawRenderBatchActive();
    Image s = LoadImageFromScreen();
    ASSERT_NE(s.data, nullptr);
    ASSERT_EQ(s.width, 760);
    ASSERT_EQ(s.height, 560);
    EXPECT_EQ(s.format, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8);

    // Filled rectangle: columns 10..39, rows 20..59.
    for (int x : {10, 25, 39})
        for (int y : {20, 40, 59}) EXPECT_PIXEL(s, x, y, kRed);
    for (auto [x, y] : {std::pair{9, 30}, {40, 30}, {20, 19}, {20, 60}}) EXPECT_PIXEL(s, x, y, kBack);

    // Outline: the outermost row and column, nothing inside or outside.
    for (auto [x, y] :
         {std::pair{100, 100}, {119, 100}, {100, 109}, {119, 109}, {110, 100}, {110, 109}, {100, 105}, {119, 105}})
        EXPECT_PIXEL(s, x, y, kGreen);
    for (auto [x, y] : {std::pair{101, 101}, {118, 108}, {110, 105}, {99, 100}, {120, 100}, {100, 99}, {100, 110}})
        EXPECT_PIXEL(s, x, y, kBack);

    // Scissor: only the 10 x 10 window of the big rectangle. With 4x MSAA, llvmpipe lets half
    // the samples of the column left of the box and the row above it through (the screen shows
    // the same); a driver that clips whole pixels leaves them clear. Nothing further out passes.
    for (auto [x, y] : {std::pair{200, 200}, {209, 209}, {205, 205}}) EXPECT_PIXEL(s, x, y, kBlue);
    for (auto [x, y] : {std::pair{210, 205}, {205, 210}, {198, 205}, {205, 198}, {190, 190}})
        EXPECT_PIXEL(s, x, y, kBack);
    for (auto [x, y] : {std::pair{199, 205}, {205, 199}}) {
        Color c = GetImageColor(s, x, y);
        EXPECT_LE(c.b, (kBack.b + kBlue.b) / 2 + 1) << "at " << x << "," << y << " got " << Str(c);
        EXPECT_EQ(c.a, 255);
    }

    // Translation applies while pushed, and is gone after the pop.
    EXPECT_PIXEL(s, 300, 30, kWhite);
    EXPECT_PIXEL(s, 304, 34, kWhite);
    EXPECT_PIXEL(s, 300, 29, kBack);
    EXPECT_PIXEL(s, 300, 35, kBack);
    EXPECT_PIXEL(s, 320, 0, kWhite);

    // Circle and rounded shapes.
    EXPECT_PIXEL(s, 400, 400, kRed);
    EXPECT_PIXEL(s, 400, 392, kRed);
    EXPECT_PIXEL(s, 400, 388, kBack);
    EXPECT_PIXEL(s, 412, 400, kBack);
    EXPECT_PIXEL(s, 520, 110, kGreen);
    EXPECT_PIXEL(s, 500, 110, kGreen);
    EXPECT_PIXEL(s, 500, 100, kBack);  // the corner is cut
    EXPECT_PIXEL(s, 520, 198, kBlue);  // the outline lies outside the rectangle
    EXPECT_PIXEL(s, 520, 199, kBlue);
    EXPECT_PIXEL(s, 520, 200, kBack);
    EXPECT_PIXEL(s, 520, 197, kBack);
    EXPECT_PIXEL(s, 541, 210, kBlue);
    EXPECT_PIXEL(s, 500, 200, kBlue);  // on the corner arc, between radius 5 and 7
    EXPECT_PIXEL(s, 502, 202, kBack);  // inside the arc

    for (int y = 0; y < s.height; y += 37)
        for (int x = 0; x < s.width; x += 41) ASSERT_EQ(GetImageColor(s, x, y).a, 255);
    UnloadImage(s);
    EndDrawing();
}

TEST_F(Window, OutlinesCoverEachEdgePixelOnce) {
    // Half-transparent, so a pixel covered twice (a corner drawn by two sides) would show.
    const Color half{255, 255, 255, 128};
    BeginDrawing();
    ClearBackground({0, 0, 0, 255});
    DrawRectangleLines(10, 10, 6, 4, half);
    DrawRectangleLines(30, 10, 1, 1, half);
    DrawRectangleLines(40, 10, 5, 1, half);
    DrawRectangleLines(50, 10, 1, 5, half);
    DrawRectangleLines(60, 10, 2, 2, half);
    DrawRectangleLines(70, 10, 0, 5, half);
    rlDrawRenderBatchActive();
    Image s = LoadImageFromScreen();
    const unsigned char lit = GetImageColor(s, 12, 10).r;
    EXPECT_GT(lit, 100);
    EXPECT_LT(lit, 160);
    auto expectOutline = [&](int x0, int y0, int w, int h) {
        for (int y = y0 - 1; y <= y0 + h; ++y)
            for (int x = x0 - 1; x <= x0 + w; ++x) {
                bool inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
                bool edge = inside && (x == x0 || x == x0 + w - 1 || y == y0 || y == y0 + h - 1);
                EXPECT_EQ(GetImageColor(s, x, y).r, edge ? lit : 0) << x << "," << y;
            }
    };
    expectOutline(10, 10, 6, 4);
    expectOutline(30, 10, 1, 1);
    expectOutline(40, 10, 5, 1);
    expectOutline(50, 10, 1, 5);
    expectOutline(60, 10, 2, 2);
    for (int y = 9; y < 16; ++y) EXPECT_EQ(GetImageColor(s, 70, y).r, 0);  // zero width draws nothing
    UnloadImage(s);
    EndDrawing();
}

TEST_F(Window, MultisampledScreenReadsBackWithSmoothedEdges) {
    // The window asked for 4x MSAA; a screenshot must show the resolved samples, so a circle's
    // rim has pixels between the two colours, as on the screen.
    ASSERT_TRUE(GfxScreenIsMultisampled());
    BeginDrawing();
    ClearBackground({0, 0, 0, 255});
    DrawCircleV({100, 100}, 40.3f, kWhite);
    // Read while a scissor is active: the resolve copies the whole screen and the scissor
    // still clips what is drawn afterwards.
    BeginScissorMode(0, 0, 50, 50);
    rlDrawRenderBatchActive();
    Image s = LoadImageFromScreen();
    int partial = 0;
    for (int y = 50; y < 150; ++y)
        for (int x = 50; x < 150; ++x) {
            unsigned char r = GetImageColor(s, x, y).r;
            partial += r > 0 && r < 255;
        }
    EXPECT_GT(partial, 40);
    EXPECT_PIXEL(s, 100, 100, kWhite);
    EXPECT_PIXEL(s, 100, 130, kWhite);  // outside the scissor, read all the same
    UnloadImage(s);
    DrawRectangle(0, 0, 200, 200, kRed);
    EndScissorMode();
    rlDrawRenderBatchActive();
    s = LoadImageFromScreen();
    EXPECT_PIXEL(s, 10, 10, kRed);
    EXPECT_PIXEL(s, 100, 100, kWhite);
    UnloadImage(s);
    EndDrawing();
}

TEST(PlainWindow, ReadsTheBackBufferAsItIs) {
    SetTraceLogLevel(LOG_WARNING);
    InitWindow(320, 200, "gfx display test, one sample");
    ASSERT_FALSE(WindowShouldClose()) << "no window under Xvfb";
    KeepWindowSystemLoaded();
    EXPECT_FALSE(GfxScreenIsMultisampled());
    BeginDrawing();
    ClearBackground(kBack);
    DrawCircleV({100, 100}, 40.3f, kWhite);
    DrawRectangle(300, 190, 20, 10, kRed);
    rlDrawRenderBatchActive();
    Image s = LoadImageFromScreen();
    ASSERT_EQ(s.width, 320);
    EXPECT_PIXEL(s, 100, 100, kWhite);
    EXPECT_PIXEL(s, 319, 199, kRed);
    EXPECT_PIXEL(s, 0, 0, kBack);
    int partial = 0;
    for (int y = 50; y < 150; ++y)
        for (int x = 50; x < 150; ++x)
            partial += !Same(GetImageColor(s, x, y), kWhite) && !Same(GetImageColor(s, x, y), kBack);
    EXPECT_EQ(partial, 0);  // one sample a pixel: every pixel is in or out
    UnloadImage(s);
    EndDrawing();
    CloseWindow();
}

TEST_F(Window, ScreenReadBackDoesNotFlush) {
    BeginDrawing();
    ClearBackground(kBack);  // clears at once
    DrawRectangle(50, 50, 10, 10, kRed);
    Image before = LoadImageFromScreen();
    EXPECT_PIXEL(before, 55, 55, kBack);
    UnloadImage(before);
    rlDrawRenderBatchActive();
    Image after = LoadImageFromScreen();
    EXPECT_PIXEL(after, 55, 55, kRed);
    UnloadImage(after);
    EndDrawing();
}

TEST_F(Window, ExportedScreenIsAReadablePng) {
    BeginDrawing();
    ClearBackground(kBack);
    DrawRectangle(0, 0, 760, 30, kGreen);
    DrawRectangle(700, 500, 60, 60, kBlue);
    rlDrawRenderBatchActive();
    Image s = LoadImageFromScreen();
    TempFolder temp("gfx-display");
    const std::filesystem::path& dir = temp.root;
    std::string file = (dir / "Shot.PNG").string();
    ASSERT_TRUE(ExportImage(s, file.c_str()));
    EXPECT_FALSE(ExportImage(s, (dir / "shot.bmp").string().c_str()));
    EXPECT_FALSE(std::filesystem::exists(dir / "shot.bmp"));
    UnloadImage(s);
    EndDrawing();

    int w = 0, h = 0, n = 0;
    unsigned char* png = stbi_load(file.c_str(), &w, &h, &n, 4);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(w, 760);
    EXPECT_EQ(h, 560);
    auto at = [&](int x, int y) {
        const unsigned char* p = png + (static_cast<size_t>(y) * w + x) * 4;
        return Color{p[0], p[1], p[2], p[3]};
    };
    EXPECT_TRUE(Same(at(10, 10), kGreen));  // row 0 is the top of the window
    EXPECT_TRUE(Same(at(759, 559), kBlue));
    EXPECT_TRUE(Same(at(400, 300), kBack));
    stbi_image_free(png);
}

TEST_F(Window, FontTextureReadsBackAsTheAtlas) {
    Font font = GetFontDefault();
    EXPECT_NE(font.texture.id, 0u);
    Image atlas = LoadImageFromTexture(font.texture);
    ASSERT_NE(atlas.data, nullptr);
    EXPECT_EQ(atlas.format, PIXELFORMAT_UNCOMPRESSED_GRAY_ALPHA);
    const GfxFontData& cpu = GfxFont();
    ASSERT_EQ(atlas.width, cpu.atlasWidth);
    ASSERT_EQ(atlas.height, cpu.atlasHeight);
    EXPECT_EQ(std::memcmp(atlas.data, cpu.atlas.data(), cpu.atlas.size()), 0);
    UnloadImage(atlas);
}

struct IdleLog {
    std::vector<double> deadlines;
    std::vector<double> calledAt;
};

void OnIdle(double deadline, void* user) {
    auto* log = static_cast<IdleLog*>(user);
    log->deadlines.push_back(deadline);
    log->calledAt.push_back(GetTime());
}

TEST_F(Window, PacedFramesLendTheirIdleTime) {
    SetTargetFPS(60);
    IdleLog log;
    SetFrameIdleCallback(OnIdle, &log);
    // An empty frame is far quicker than 1/60 s, so the wait happens and is handed over with a
    // deadline still ahead. A loaded machine may overrun frames, or stop the program between its
    // look at the clock and the call, so the frames go on (up to ten seconds' worth) until six
    // waits were handed over and at least one was seen ahead of its deadline.
    auto seenAhead = [&] {
        for (size_t i = 0; i < log.deadlines.size(); ++i)
            if (log.deadlines[i] > log.calledAt[i]) return true;
        return false;
    };
    for (int i = 0; i < 600 && !(log.deadlines.size() >= 6 && seenAhead()); ++i) {
        BeginDrawing();
        ClearBackground(kBack);
        EndDrawing();
        EXPECT_GE(GetLastFrameWorkTime(), 0.0);
        if (!log.deadlines.empty()) {
            EXPECT_GE(GetTime(), log.deadlines.back());
        }  // slept until it
    }
    SetFrameIdleCallback(nullptr, nullptr);
    ASSERT_GE(log.deadlines.size(), 6u);
    EXPECT_TRUE(seenAhead());
    for (size_t i = 0; i < log.deadlines.size(); ++i) {
        // The deadline is the next frame's: never more than one frame time after the call.
        EXPECT_LE(log.deadlines[i], log.calledAt[i] + 1.0 / 60 + 1e-6);
        if (i > 0) {
            EXPECT_GT(log.deadlines[i], log.deadlines[i - 1]);
        }
    }
    // Without a target nothing waits and the callback is not called.
    SetTargetFPS(0);
    SetFrameIdleCallback(OnIdle, &log);
    size_t before = log.deadlines.size();
    BeginDrawing();
    EndDrawing();
    SetFrameIdleCallback(nullptr, nullptr);
    EXPECT_EQ(log.deadlines.size(), before);
}

TEST_F(Window, PositionIsCentredAndCanBeMoved) {
    // Xvfb's screen is 1280 x 1024 and has no window manager: the work area is the screen.
    Vector2 p = GetWindowPosition();
    EXPECT_EQ(p.x, (1280 - 760) / 2);
    EXPECT_EQ(p.y, (1024 - 560) / 2);
    SetWindowPosition(100, 50);
    BeginDrawing();
    EndDrawing();
    p = GetWindowPosition();
    EXPECT_EQ(p.x, 100);
    EXPECT_EQ(p.y, 50);
    // No input arrived: nothing pressed in the first frames, and no close request.
    EXPECT_FALSE(IsMouseButtonPressed(MOUSE_BUTTON_LEFT));
    EXPECT_EQ(GetCharPressed(), 0);
    EXPECT_FALSE(WindowShouldClose());
}

// A picture made of every kind of step a frame has: a clear, shapes in two batches, a scissor.
struct Scene {
    Color clear = kBack;
    float x = 10;
    Color colour = kRed;
    int scissorX = 200;
};

bool DrawFrame(const Scene& scene, Image* readBack = nullptr) {
    BeginDrawing();
    ClearBackground(scene.clear);
    DrawRectangleV({scene.x, 20}, {30, 40}, scene.colour);
    BeginScissorMode(scene.scissorX, 200, 20, 20);
    DrawCircleV({210, 210}, 15, kGreen);
    EndScissorMode();
    DrawRectangle(700, 500, 60, 60, kBlue);
    if (readBack) {
        rlDrawRenderBatchActive();
        *readBack = LoadImageFromScreen();
    }
    EndDrawing();
    return LastFramePresented();
}

// Draws the scene until a frame of it is skipped (the window's first expose has been seen).
bool Settle(const Scene& scene) {
    for (double end = GetTime() + 5; GetTime() < end;)
        if (!DrawFrame(scene)) return true;
    return false;
}

// The window as the X server shows it now (what was last swapped), via ImageMagick.
Color OnScreen(int x, int y) {
    const Vector2 origin = GetWindowPosition();
    const std::string command = "import -window root -crop 1x1+" + std::to_string(static_cast<int>(origin.x) + x) +
                                "+" + std::to_string(static_cast<int>(origin.y) + y) +
                                " +repage -depth 8 rgb:- 2>/dev/null";
    unsigned char rgb[3] = {};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    const size_t got = std::fread(rgb, 1, 3, pipe);
    pclose(pipe);
    return got == 3 ? Color{rgb[0], rgb[1], rgb[2], 255} : Color{};
}

#define EXPECT_SCREEN(x, y, colour)            \
    EXPECT_PRED2(Same, OnScreen(x, y), colour) \
        << "on the screen at " << (x) << "," << (y) << " got " << Str(OnScreen(x, y))

bool SameImage(const Image& a, const Image& b) {
    return a.data && b.data && a.width == b.width && a.height == b.height &&
           std::memcmp(a.data, b.data, static_cast<size_t>(a.width) * a.height * 4) == 0;
}

TEST_F(Window, AFrameTheScreenAlreadyShowsIsSkipped) {
#ifdef _WIN32
    GTEST_SKIP() << "reads the screen through ImageMagick, a Unix program whose output Wine does not pass back";
#endif
    const Scene base;
    ASSERT_TRUE(Settle(base));
    EXPECT_FALSE(DrawFrame(base));
    struct Change {
        const char* what;
        Scene scene;
    };
    Scene clear = base, moved = base, colour = base, scissor = base;
    clear.clear = kWhite;
    moved.x = 11;
    colour.colour = kGreen;
    scissor.scissorX = 201;
    for (const Change& change : {Change{"clear colour", clear}, Change{"a shape a pixel over", moved},
                                 Change{"a shape's colour", colour}, Change{"the scissor rectangle", scissor}}) {
        EXPECT_TRUE(DrawFrame(change.scene)) << change.what;
        EXPECT_FALSE(DrawFrame(change.scene)) << change.what;
        EXPECT_TRUE(DrawFrame(base)) << change.what;
        EXPECT_FALSE(DrawFrame(base)) << change.what;
    }
    // The screen shows the last frame drawn, and keeps showing it through skipped frames.
    ASSERT_TRUE(DrawFrame(colour));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(DrawFrame(colour));
    EXPECT_SCREEN(25, 40, kGreen);
    ASSERT_TRUE(DrawFrame(base));
    EXPECT_FALSE(DrawFrame(base));
    EXPECT_SCREEN(25, 40, kRed);

    // A frame that does not clear the whole screen draws over what the buffer held: never skipped.
    for (int i = 0; i < 2; ++i) {
        BeginDrawing();
        DrawRectangle(0, 0, 50, 50, kBlue);
        EndDrawing();
        EXPECT_TRUE(LastFramePresented());
    }
    BeginDrawing();
    BeginScissorMode(0, 0, 100, 100);
    ClearBackground(kBack);
    EndScissorMode();
    EndDrawing();
    EXPECT_TRUE(LastFramePresented());
}

TEST_F(Window, SkippedFramesKeepTheirPaceAndIdleTime) {
    const Scene base;
    ASSERT_TRUE(Settle(base));
    SetTargetFPS(60);
    // The deadlines the idle time is lent up to: a frame that waits for its slot gets one a whole
    // frame after the last. (Wall time over the frames would not show it: a process held off the
    // CPU between two frames restarts the cadence, and the frames after it look short.)
    std::vector<double> deadlines;
    SetFrameIdleCallback(
        [](double deadline, void* user) { static_cast<std::vector<double>*>(user)->push_back(deadline); }, &deadlines);
    DrawFrame(base);
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(DrawFrame(base));
    const double end = GetTime();
    SetFrameIdleCallback(nullptr, nullptr);
    SetTargetFPS(0);
    ASSERT_FALSE(deadlines.empty());
    for (size_t i = 1; i < deadlines.size(); ++i) EXPECT_GE(deadlines[i] - deadlines[i - 1], 1.0 / 60 - 1e-9);
    EXPECT_GE(end, deadlines.back() - 1e-6);  // each skipped frame still waits for its slot
}

TEST_F(Window, AScreenshotAfterSkippedFramesIsTheSamePicture) {
    const Scene base;
    ASSERT_TRUE(Settle(base));
    Scene other = base;
    other.colour = kGreen;
    ASSERT_TRUE(DrawFrame(other));
    Image first{};
    EXPECT_TRUE(DrawFrame(base, &first));  // read back while it is drawn
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(DrawFrame(base));
    Image later{};
    EXPECT_TRUE(DrawFrame(base, &later));  // a read-back draws the frame, and so shows it
    EXPECT_TRUE(SameImage(first, later));
    EXPECT_PIXEL(later, 25, 40, kRed);
    EXPECT_PIXEL(later, 730, 530, kBlue);
    UnloadImage(first);
    UnloadImage(later);
    // A frame that was read back is what the screen shows, like any other.
    EXPECT_FALSE(DrawFrame(base));
}

TEST_F(Window, AFrameTooBigToKeepIsDrawnAsItGoes) {
#ifdef _WIN32
    GTEST_SKIP() << "reads the screen through ImageMagick, a Unix program whose output Wine does not pass back";
#endif
    // Far more quads than a frame keeps for comparison: the frame goes to the screen batch by
    // batch, every part of it in its order, and is drawn each time even when it repeats.
    auto frame = [](Image* readBack) {
        BeginDrawing();
        ClearBackground(kBack);
        for (int i = 0; i < 200000; ++i) DrawRectangle(10 + i % 20, 10, 1, 1, kRed);
        DrawRectangle(10, 10, 5, 5, kGreen);  // over the first red ones
        rlDrawRenderBatchActive();            // so a batch is half full when the frame outgrows its room
        for (int i = 0; i < 150000; ++i) DrawRectangle(100 + i % 20, 10, 1, 1, kBlue);
        DrawRectangle(200, 10, 5, 5, kWhite);  // still queued at the read-back
        if (readBack) *readBack = LoadImageFromScreen();
        EndDrawing();
        return LastFramePresented();
    };
    Image s{};
    EXPECT_TRUE(frame(&s));
    EXPECT_PIXEL(s, 12, 10, kGreen);
    EXPECT_PIXEL(s, 25, 10, kRed);
    EXPECT_PIXEL(s, 119, 10, kBlue);
    EXPECT_PIXEL(s, 202, 12, kBack);
    UnloadImage(s);
    EXPECT_TRUE(frame(nullptr));
    EXPECT_TRUE(frame(nullptr));
    EXPECT_SCREEN(12, 10, kGreen);
    EXPECT_SCREEN(202, 12, kWhite);
}

TEST_F(Window, AnUncoveredOrRestoredWindowIsDrawnAgain) {
#ifdef _WIN32
    GTEST_SKIP() << "unmaps the window with xdotool, a Unix program that a program under Wine cannot wait for";
#endif
    const Scene base;
    ASSERT_TRUE(Settle(base));
    // Unmapped and mapped again, the window's pixels are gone: the X server asks for them.
    const std::string id = std::to_string(reinterpret_cast<uintptr_t>(GetWindowHandle()));
    ASSERT_EQ(std::system(("xdotool windowunmap --sync " + id + " windowmap --sync " + id).c_str()), 0);
    bool drawn = false;
    for (double end = GetTime() + 5; !drawn && GetTime() < end;) drawn = DrawFrame(base);
    EXPECT_TRUE(drawn);
    EXPECT_FALSE(DrawFrame(base));
    EXPECT_SCREEN(25, 40, kRed);
    EXPECT_SCREEN(400, 300, kBack);

    // Minimised (as the window system reports it), nothing is drawn, changed or not; the first
    // frame back is drawn even when it is the same.
    Gfx().iconified = true;
    Scene other = base;
    other.x = 300;
    EXPECT_FALSE(DrawFrame(other));
    EXPECT_FALSE(DrawFrame(base));
    Gfx().iconified = false;
    GfxScreenNeedsRedraw();
    EXPECT_TRUE(DrawFrame(base));
    EXPECT_FALSE(DrawFrame(base));
}

// Real input through the X server (xdotool's XTEST events), read with raylib's per-frame rules.
struct WindowInput : Window {
    Vector2 origin{};
    void SetUp() override {
#ifdef _WIN32
        // The driven side is xdotool, a Unix program: one under Wine can start it but never learn
        // when it ended. The Windows window's input is driven from outside in the e2e tests.
        GTEST_SKIP() << "xdotool cannot be waited for from a program under Wine";
#endif
        Window::SetUp();
        SetWindowPosition(0, 0);
        Frames(2);
        origin = GetWindowPosition();
    }
    static void Frames(int n) {
        for (int i = 0; i < n; ++i) {
            BeginDrawing();
            EndDrawing();
        }
    }
    // xdotool's words, run without a shell; under Wine the Unix program starts like a Windows one
    // and drives the X server that Wine draws the window on.
    static bool Xdo(const std::string& args) {
        std::vector<std::string> argv = {"/usr/bin/xdotool"};
        std::istringstream words(args);
        for (std::string word; words >> word;) argv.push_back(word);
        return RunWithInput(argv, "") == 0;
    }
    // Runs frames until the condition holds (for at most 5 s); returns whether it did.
    template <typename F>
    static bool FrameUntil(F condition) {
        for (double end = GetTime() + 5; GetTime() < end;) {
            BeginDrawing();
            EndDrawing();
            if (condition()) return true;
        }
        return false;
    }
};

TEST_F(WindowInput, MouseButtonAndPositionFollowRaylibsFrameRules) {
    SetTargetFPS(200);
    const int x = static_cast<int>(origin.x) + 100, y = static_cast<int>(origin.y) + 80;
    ASSERT_TRUE(Xdo("mousemove " + std::to_string(x) + " " + std::to_string(y)));
    ASSERT_TRUE(FrameUntil([] { return GetMousePosition().x == 100 && GetMousePosition().y == 80; }));
    SetMouseOffset(0, -30);
    EXPECT_EQ(GetMousePosition().y, 50);
    SetMouseOffset(0, 0);

    ASSERT_TRUE(Xdo("mousedown 1"));
    ASSERT_TRUE(FrameUntil([] { return IsMouseButtonDown(MOUSE_BUTTON_LEFT); }));
    EXPECT_TRUE(IsMouseButtonPressed(MOUSE_BUTTON_LEFT));
    Frames(1);
    EXPECT_FALSE(IsMouseButtonPressed(MOUSE_BUTTON_LEFT));
    EXPECT_TRUE(IsMouseButtonDown(MOUSE_BUTTON_LEFT));
    ASSERT_TRUE(Xdo("mouseup 1"));
    ASSERT_TRUE(FrameUntil([] { return !IsMouseButtonDown(MOUSE_BUTTON_LEFT); }));
    EXPECT_TRUE(IsMouseButtonReleased(MOUSE_BUTTON_LEFT));
    Frames(1);
    EXPECT_FALSE(IsMouseButtonReleased(MOUSE_BUTTON_LEFT));

    SetTargetFPS(0);
}

// A click and a key stroke as a person's devices send them (down and up within a few
// milliseconds): with slow frames both halves arrive between two frames, and that frame sees a
// press and a release.
TEST_F(WindowInput, QuickClicksAndKeyStrokesWithinOneFrame) {
    const int x = static_cast<int>(origin.x) + 200, y = static_cast<int>(origin.y) + 200;
    ASSERT_TRUE(Xdo("mousemove " + std::to_string(x) + " " + std::to_string(y)));
    Frames(2);
    SetTargetFPS(3);  // a third of a second a frame: the whole click lands inside one
    ASSERT_TRUE(Xdo("click 1"));
    ASSERT_TRUE(FrameUntil([] { return IsMouseButtonReleased(MOUSE_BUTTON_LEFT); }));
    EXPECT_TRUE(IsMouseButtonPressed(MOUSE_BUTTON_LEFT));
    EXPECT_FALSE(IsMouseButtonDown(MOUSE_BUTTON_LEFT));
    ASSERT_TRUE(Xdo("key Return"));
    ASSERT_TRUE(FrameUntil([] { return IsKeyPressed(KEY_ENTER); }));
    EXPECT_FALSE(IsKeyDown(KEY_ENTER));
    Frames(1);
    EXPECT_FALSE(IsKeyPressed(KEY_ENTER));
    EXPECT_FALSE(IsMouseButtonPressed(MOUSE_BUTTON_LEFT));
    SetTargetFPS(0);
}

TEST_F(WindowInput, KeysCharactersAndTheExitKey) {
    SetTargetFPS(200);
    const int x = static_cast<int>(origin.x) + 300, y = static_cast<int>(origin.y) + 300;
    ASSERT_TRUE(Xdo("mousemove " + std::to_string(x) + " " + std::to_string(y)));
    Frames(2);
    ASSERT_TRUE(Xdo("type --delay 0 hi"));
    std::string typed;
    ASSERT_TRUE(FrameUntil([&] {
        for (int c; (c = GetCharPressed()) != 0;) typed += static_cast<char>(c);
        return typed.size() >= 2;
    }));
    EXPECT_EQ(typed, "hi");

    ASSERT_TRUE(Xdo("keydown BackSpace"));
    ASSERT_TRUE(FrameUntil([] { return IsKeyDown(KEY_BACKSPACE); }));
    EXPECT_TRUE(IsKeyPressed(KEY_BACKSPACE));
    EXPECT_FALSE(IsKeyPressedRepeat(KEY_BACKSPACE));  // the first press is not a repeat
    // Held down, the X server's auto-repeat arrives as repeats (after its ~0.66 s delay),
    // never as new presses.
    ASSERT_TRUE(FrameUntil([] { return IsKeyPressedRepeat(KEY_BACKSPACE); }));
    EXPECT_FALSE(IsKeyPressed(KEY_BACKSPACE));
    EXPECT_TRUE(IsKeyDown(KEY_BACKSPACE));
    ASSERT_TRUE(Xdo("keyup BackSpace"));
    ASSERT_TRUE(FrameUntil([] { return !IsKeyDown(KEY_BACKSPACE); }));

    SetExitKey(KEY_NULL);
    ASSERT_TRUE(Xdo("key Escape"));
    Frames(5);
    EXPECT_FALSE(WindowShouldClose());
    SetExitKey(KEY_ESCAPE);
    ASSERT_TRUE(Xdo("key Escape"));
    EXPECT_TRUE(FrameUntil([] { return WindowShouldClose(); }));
    SetTargetFPS(0);
}

}  // namespace
