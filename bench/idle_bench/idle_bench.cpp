// Idle benchmark: the launcher's home page at rest (a guest, the game up to date, nothing
// moving) drawn in the real window at 60 frames per second with the launcher's window flags,
// as the main loop draws it. Prints the frames drawn, the process CPU time per frame (every
// thread: software GL renders on its own threads), the cores in use and the work time per frame.
//   idle_bench [--seconds S] [--no-msaa]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/main_loop.h"
#include "app/pages/pages.h"
#include "bench/bench_options.h"
#include "frame_pacing.h"
#include "raylib.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace {

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void DrawHomeAtRest(AppState& app, const GameStatus& status) {
    BeginDrawing();
    ClearBackground(ColorBackground);
    BeginWidgetFrame();
    DrawPage(app, status);
    DrawFooter(app, status);
    DrawTitleBar(app);
    DrawRectangleLines(0, 0, 760, 560, ColorEdge);
    EndWidgetFrame();
    EndDrawing();
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 5;
    bool msaa = true;
    int exitCode =
        ParseBenchOptions(argc, argv, "idle_bench",
                          {{"--seconds", "S", PositiveDecimal(seconds)}, {"--no-msaa", "", SetFlag(msaa, false)}},
                          "  --seconds S  how long the page rests (default 5)\n"
                          "  --no-msaa    without 4x MSAA\n"
                          "Opens a real window: under tests/with-xvfb on a machine without a display.\n");
    if (exitCode >= 0) return exitCode;
    SetConfigFlags(FLAG_WINDOW_UNDECORATED | (msaa ? FLAG_MSAA_4X_HINT : 0));
    SetTraceLogLevel(LOG_WARNING);
    InitWindow(760, 560, "Vantor - Launcher");
    if (WindowShouldClose()) {
        std::fprintf(stderr, "idle_bench: no window (run it under tests/with-xvfb)\n");
        return 1;
    }
    SetTargetFPS(60);
    SetExitKey(KEY_NULL);
    BuildDotFont();
    {
        AppState app;
        app.launcherStage = LauncherUpdateStage::UpdatingGame;
        GameStatus status;
        status.title = "Up to date";
        status.titleColour = ColorGood;
        // A second to settle (the window is mapped, the first frames are drawn), then measure.
        for (int i = 0; i < 60; ++i) DrawHomeAtRest(app, status);
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = CpuSeconds();
        std::vector<double> work;
        while (std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count() < seconds) {
            DrawHomeAtRest(app, status);
            work.push_back(GetLastFrameWorkTime() * 1000);
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const double cpu = CpuSeconds() - cpuStart;
        std::sort(work.begin(), work.end());
        std::printf("idle home page, %s: %zu frames in %.2f s (%.1f fps)\n", msaa ? "4x MSAA" : "no MSAA", work.size(),
                    wall, static_cast<double>(work.size()) / wall);
        std::printf("  process CPU: %.2f ms a frame, %.2f cores\n", cpu * 1000 / static_cast<double>(work.size()),
                    cpu / wall);
        std::printf("  work time a frame: median %.2f ms, p99 %.2f ms\n", work[work.size() / 2],
                    work[std::min(work.size() - 1, work.size() * 99 / 100)]);
    }
    CloseWindow();
    return 0;
}
