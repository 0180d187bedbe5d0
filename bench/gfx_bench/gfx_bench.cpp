// Prints what the shape batch costs per frame in a real window: queueing the shapes (CPU),
// the flush (one upload and one draw call, plus the driver's rasterising) and the whole
// frame's work, for a text-like load of small squares and small circles; then what one screen
// read-back (a screenshot) costs.
//   gfx_bench [--frames N] [--squares N] [--circles N]   (under tests/with-xvfb without a display)
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/bench_options.h"
#include "gfx/frame_pacing.h"
#include "gfx/raylib.h"
#include "gfx/rlgl.h"

int main(int argc, char** argv) {
    int frames = 120, squares = 20000, circles = 2000;
    int exitCode = ParseBenchOptions(argc, argv, "gfx_bench",
                                     {{"--frames", "N", WholeNumber(frames, 1, 1000000)},
                                      {"--squares", "N", WholeNumber(squares, 0, 10000000)},
                                      {"--circles", "N", WholeNumber(circles, 0, 10000000)}},
                                     "  --frames N   frames to draw (default 120)\n"
                                     "  --squares N  small squares a frame, a text-like load (default 20000)\n"
                                     "  --circles N  small circles a frame (default 2000)\n"
                                     "Opens a real window: under tests/with-xvfb on a machine without a display.\n");
    if (exitCode >= 0) return exitCode;
    SetConfigFlags(FLAG_MSAA_4X_HINT | FLAG_WINDOW_UNDECORATED);
    SetTraceLogLevel(LOG_WARNING);
    InitWindow(760, 560, "gfx bench");
    if (WindowShouldClose()) {
        std::fprintf(stderr, "gfx_bench: no window (run it under tests/with-xvfb)\n");
        return 1;
    }
    using Clock = std::chrono::steady_clock;
    double queue = 0, flush = 0, work = 0;
    for (int f = 0; f < frames; ++f) {
        BeginDrawing();
        ClearBackground({27, 27, 27, 255});
        auto t0 = Clock::now();
        for (int i = 0; i < squares; ++i)
            DrawRectangleV({static_cast<float>(i % 700) + 0.3f, static_cast<float>(i / 700 * 3 % 280)}, {1.5f, 1.5f},
                           {235, 235, 235, 255});
        for (int i = 0; i < circles; ++i)
            DrawCircleV({static_cast<float>(i % 700), 300.0f + static_cast<float>(i / 700 * 5 % 250)}, 1.5f,
                        {110, 225, 130, 255});
        auto t1 = Clock::now();
        rlDrawRenderBatchActive();
        auto t2 = Clock::now();
        EndDrawing();
        queue += std::chrono::duration<double>(t1 - t0).count();
        flush += std::chrono::duration<double>(t2 - t1).count();
        if (f > 0) work += GetLastFrameWorkTime();  // frame 0's work includes the window set-up
    }
    // A screenshot's read-back: with MSAA it resolves the samples through a blit first.
    constexpr int kReads = 20;
    auto r0 = Clock::now();
    for (int i = 0; i < kReads; ++i) UnloadImage(LoadImageFromScreen());
    const double readBack = std::chrono::duration<double>(Clock::now() - r0).count() / kReads;
    CloseWindow();
    std::printf("gfx_bench: %d frames of %d squares + %d circles\n", frames, squares, circles);
    std::printf("  queue shapes      %8.3f ms/frame  (%.1f ns/shape)\n", queue / frames * 1e3,
                queue / frames / (squares + circles) * 1e9);
    std::printf("  flush (draw call) %8.3f ms/frame\n", flush / frames * 1e3);
    std::printf("  frame work        %8.3f ms/frame  (flush, swap and the rest, before the wait)\n",
                frames > 1 ? work / (frames - 1) * 1e3 : 0.0);
    std::printf("  screen read-back  %8.3f ms/image  (LoadImageFromScreen, 760 x 560)\n", readBack * 1e3);
    return 0;
}
