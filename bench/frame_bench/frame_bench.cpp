// Frame benchmark: opens the real window and draws, 600 times at 60 frames per second, a page
// as heavy as the launcher can make it (banner, a scroll box with 40 KB of rendered Markdown
// scrolling every frame, fields, buttons, a check box, a progress bar, links, title bar), then
// prints the median and 99th percentile of the work time and the process CPU time per frame.
//   frame_bench [--frames N] [--png FILE] [--no-msaa] [--idle] [--pacing]
// With --png it draws one showcase frame (banner, text at several scales, widgets) and saves it.
// With --idle it draws that showcase page unchanged frame after frame, as a page at rest is, and
// prints what such a frame costs: process CPU per frame and the cores the process keeps busy.
// With --pacing it draws the showcase page with a moving progress bar (a download page: every
// frame differs, so every frame is drawn and swapped) and prints how evenly the frames come:
// frames per second and late frames. The heavy run prints the same two figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "frame_pacing.h"
#include "raylib.h"
#include "recording.h"
#include "rlgl.h"
#include "ui/document_view.h"
#include "ui/text_helpers.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace {

using Clock = std::chrono::steady_clock;

// std::clock() is the process's processor time on POSIX systems, but the time since the process
// started in Windows' C runtime: a CPU figure from it there would only repeat the wall time.
#if defined(_WIN32)
constexpr bool kClockIsProcessCpu = false;
#else
constexpr bool kClockIsProcessCpu = true;
#endif
constexpr const char* kNoCpuFigure =
    "process CPU per frame (all threads)    not measured: this C runtime's clock() counts wall time\n";

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A Markdown document of about the given size with the constructs the server's documents use.
std::string MakeDocument(std::size_t bytes) {
    std::string doc;
    int section = 1;
    while (doc.size() < bytes) {
        doc += "## " + std::to_string(section) + ". Section heading number " + std::to_string(section) + "\n\n";
        doc += "By using the **Vantor** launcher you agree to the following terms. This paragraph is long\n";
        doc += "enough to wrap over several lines of the box, with `code`, a [link](https://example.org/x)\n";
        doc += "and some {g}coloured{w} words so the wrap carries a colour now and then.\n\n";
        doc += "- a list item that continues\n  on an indented line\n- a second item\n\n";
        doc += "| Data | Kept for | Purpose |\n|---|---|---|\n| e-mail | account life | codes and resets |\n\n";
        ++section;
    }
    return doc;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
    return values[index];
}

struct PageState {
    TextFieldValue username{"player_one", false, 64};
    TextFieldValue password{"hunter2hunter2", true, 128};
    bool keep = true;
    float scroll = 0;
};

// The launcher's own title bar: its strip, its edge and the two buttons.
void DrawTitleBar() {
    DrawRectangle(0, 0, WindowWidth, TitleBarHeight, ColorTitleBar);
    DrawRectangle(0, TitleBarHeight - 1, WindowWidth, 1, ColorEdge);
    TitleBarButton(Rectangle{694, 5, 28, 20}, 0);
    TitleBarButton(Rectangle{726, 5, 28, 20}, 1);
}

// The heaviest page: everything the widgets offer, in window coordinates.
void DrawHeavyPage(PageState& page, const std::string& markdown, float progress) {
    DrawBanner(30, 112);
    const std::string text = RenderMarkdown(markdown);  // pages render the document every frame
    ScrollTextBox(Rectangle{40, 150, 680, 250}, text, page.scroll, 1.6f);
    TextField(Rectangle{40, 430, 200, 30}, "Username", page.username, 1);
    TextField(Rectangle{260, 430, 200, 30}, "Password", page.password, 2);
    CheckBox(480, 434, "Keep me logged in", page.keep);
    Button(Rectangle{40, 475, 200, 40}, "PLAY", true, 3.4f, ColorText);
    Button(Rectangle{260, 475, 200, 40}, "I accept", false, 2.6f, ColorText);
    ProgressBar(Rectangle{160, 530, 440, 12}, progress);
    DrawDotTextCentered(FormatMegabytes(123456789) + " of " + FormatMegabytes(987654321), Vector2{380, 552}, 1.4f,
                        ColorDim);
    LinkButton(640, 495, "Log out");
    DrawTitleBar();
    DrawRectangleLines(0, 0, WindowWidth, WindowHeight, ColorEdge);
}

void DrawShowcase(float progress = 0.6f) {
    DrawBanner(30, 112);
    float y = 150;
    for (float scale : {1.4f, 1.6f, 2.0f, 3.0f, 4.5f}) {
        char label[64];
        std::snprintf(label, sizeof label, "Scale %.1f: The quick brown fox {g}jumps{w} 0123", scale);
        DrawDotText(label, Vector2{20, y}, scale, ColorText);
        y += DotLineHeight(scale) + 4;
    }
    DrawDotText("{b}blue {c}cyan {g}green {o}orange {p}pink {r}red {y}yellow{w} back", Vector2{20, y}, 2, ColorText);
    y += 30;
    TextFieldValue name{"player_one", false, 64};
    TextFieldValue secret{"hunter2", true, 64};
    TextField(Rectangle{20, y + 18, 240, 34}, "Username", name, 1);
    TextField(Rectangle{280, y + 18, 240, 34}, "Password", secret, 2);
    bool keep = true;
    CheckBox(540, y + 24, "Keep me logged in", keep);
    y += 66;
    Button(Rectangle{20, y, 200, 46}, "Log in", true, 2.6f, ColorText);
    Button(Rectangle{240, y, 200, 46}, "Disabled", false, 2.6f, ColorText);
    LinkButton(540, y + 23, "Forgot password?");
    y += 60;
    ProgressBar(Rectangle{20, y, 440, 12}, progress);
    float scroll = 0;
    ScrollTextBox(Rectangle{20, y + 22, 720, 560 - y - 32}, RenderMarkdown(MakeDocument(4000)), scroll, 1.6f);
    DrawTitleBar();
}

// One whole frame of the showcase.
void DrawShowcaseFrame(float progress = 0.6f) {
    BeginDrawing();
    ClearBackground(ColorBackground);
    BeginWidgetFrame();
    DrawShowcase(progress);
    EndWidgetFrame();
    EndDrawing();
}

// How evenly frames came, from the intervals between the ends of consecutive frames. A frame is
// late when it came more than 2 ms after it was due (the wake-up slack of a sleeping thread);
// one more than half a frame late would miss a refresh of a 60 Hz screen.
void PrintPacing(const std::vector<double>& intervalMs, double targetMs) {
    double total = 0;
    int late = 0, missed = 0;
    for (double interval : intervalMs) {
        total += interval;
        if (interval > targetMs + 2.0) ++late;
        if (interval > targetMs * 1.5) ++missed;
    }
    const double fps = total > 0 ? 1000.0 * static_cast<double>(intervalMs.size()) / total : 0;
    std::printf("frames per second                      %.2f  (target %.2f)\n", fps, 1000.0 / targetMs);
    std::printf("frame interval                         median %.3f ms  p99 %.3f ms  max %.3f ms\n",
                Percentile(intervalMs, 0.5), Percentile(intervalMs, 0.99),
                intervalMs.empty() ? 0.0 : *std::max_element(intervalMs.begin(), intervalMs.end()));
    std::printf("late frames                            %d of %zu over %.2f ms, %d over %.2f ms\n", late,
                intervalMs.size(), targetMs + 2.0, missed, targetMs * 1.5);
}

// A download page: the showcase with the progress bar moving, so no two frames are alike.
void RunPacingFrames(int frames, bool msaa) {
    std::vector<double> intervalMs, workMs;
    intervalMs.reserve(frames);
    Clock::time_point previousEnd{};
    // The first frames settle the window; they are not counted.
    for (int frame = -10; frame < frames; ++frame) {
        DrawShowcaseFrame(static_cast<float>((frame + 10) % 240) / 240.0f);
        const Clock::time_point end = Clock::now();
        if (frame >= 0) {
            intervalMs.push_back(Milliseconds(end - previousEnd));
            workMs.push_back(GetLastFrameWorkTime() * 1000.0);
        }
        previousEnd = end;
    }
    std::printf("frame_bench --pacing: %d frames of a download page at 60 fps, %s\n", frames,
                msaa ? "4x MSAA" : "no MSAA");
    std::printf("frame work (page + flush + swap)       median %.3f ms  p99 %.3f ms\n", Percentile(workMs, 0.5),
                Percentile(workMs, 0.99));
    PrintPacing(intervalMs, 1000.0 / 60.0);
}

// A page at rest: the same picture every frame. The whole run's process CPU time (the software
// rasteriser's threads included) over its wall time is the share of the machine it keeps busy.
void RunIdleFrames(int frames, bool msaa) {
    std::vector<double> cpuMs;
    cpuMs.reserve(frames);
    // The first frames settle the window; they are not counted.
    for (int i = 0; i < 10; ++i) {
        DrawShowcaseFrame();
    }
    const Clock::time_point start = Clock::now();
    const std::clock_t cpuStart = std::clock();
    int drawn = 0;  // frames rasterised and swapped; the others were already on the screen
    for (int frame = 0; frame < frames; ++frame) {
        const std::clock_t frameCpu = std::clock();
        DrawShowcaseFrame();
        cpuMs.push_back(1000.0 * static_cast<double>(std::clock() - frameCpu) / CLOCKS_PER_SEC);
        drawn += LastFramePresented() ? 1 : 0;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    std::printf("frame_bench --idle: %d unchanged frames at 60 fps, %s\n", frames, msaa ? "4x MSAA" : "no MSAA");
    if (kClockIsProcessCpu) {
        std::printf("process CPU per frame (all threads)    mean %.3f ms  median %.3f ms  p99 %.3f ms\n",
                    1000.0 * cpu / frames, Percentile(cpuMs, 0.5), Percentile(cpuMs, 0.99));
        std::printf("cores kept busy                        %.3f  (%.2f s CPU over %.2f s)\n", cpu / wall, cpu, wall);
    } else {
        std::fputs(kNoCpuFigure, stdout);
    }
    std::printf("frames drawn and swapped               %d of %d\n", drawn, frames);
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 600;
    std::string png;
    bool msaa = true;
    bool idle = false;
    bool pacing = false;
    int exitCode = ParseBenchOptions(
        argc, argv, "frame_bench",
        {{"--frames", "N", WholeNumber(frames, 1, 1000000)},
         {"--png", "FILE", AnyText(png)},
         {"--no-msaa", "", SetFlag(msaa, false)},
         {"--idle", "", SetFlag(idle)},
         {"--pacing", "", SetFlag(pacing)}},
        "  --frames N   frames to draw (default 600)\n"
        "  --png FILE   draws one showcase frame and saves it\n"
        "  --no-msaa    without 4x MSAA\n"
        "  --idle       the showcase page unchanged, frame after frame: CPU per frame and cores busy\n"
        "  --pacing     a download page with a moving bar: frames per second and late frames\n"
        "Opens a real window: under tests/with-xvfb on a machine without a display.\n");
    if (exitCode >= 0) return exitCode;

    SetConfigFlags(FLAG_WINDOW_UNDECORATED | (msaa ? FLAG_MSAA_4X_HINT : 0));
    SetTraceLogLevel(LOG_WARNING);
    InitWindow(WindowWidth, WindowHeight, "frame bench");
    SetTargetFPS(60);
    SetExitKey(KEY_NULL);
    BuildDotFont();

    if (!png.empty()) {
        // A few frames first so the caret and the window settle.
        for (int i = 0; i < 3; ++i) {
            BeginDrawing();
            ClearBackground(ColorBackground);
            BeginWidgetFrame();
            DrawShowcase();
            EndWidgetFrame();
            if (i == 2) {
                rlDrawRenderBatchActive();
                Image shot = LoadImageFromScreen();
                const bool saved = ExportImage(shot, png.c_str());
                UnloadImage(shot);
                std::printf("%s %s\n", saved ? "saved" : "could not save", png.c_str());
            }
            EndDrawing();
        }
        CloseWindow();
        return 0;
    }

    if (pacing) {
        RunPacingFrames(frames, msaa);
        CloseWindow();
        return 0;
    }

    if (idle) {
        RunIdleFrames(frames, msaa);
        CloseWindow();
        return 0;
    }

    const std::string markdown = MakeDocument(40 * 1024);
    const std::string rendered = RenderMarkdown(markdown);
    PageState page;
    std::vector<double> pageMs, frameMs, intervalMs, cpuMs;
    pageMs.reserve(frames);
    frameMs.reserve(frames);
    Clock::time_point previousEnd{};
    for (int frame = 0; frame < frames; ++frame) {
        const Clock::time_point start = Clock::now();
        const std::clock_t cpuStart = std::clock();
        BeginDrawing();
        ClearBackground(ColorBackground);
        BeginWidgetFrame();
        // Scroll down the whole document and back, so every part of it is drawn at some point.
        page.scroll = static_cast<float>((frame * 9) % 9000);
        DrawHeavyPage(page, markdown, static_cast<float>(frame % 120) / 120.0f);
        EndWidgetFrame();
        pageMs.push_back(Milliseconds(Clock::now() - start));
        EndDrawing();
        const Clock::time_point end = Clock::now();
        if (frame > 0) {
            // Process CPU time, every thread included (with a software renderer, its rasteriser).
            cpuMs.push_back(1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC);
            frameMs.push_back(GetLastFrameWorkTime() * 1000.0);
            intervalMs.push_back(Milliseconds(end - previousEnd));
        }
        previousEnd = end;
    }

    // The cost of wrapping the whole document when its text changes every frame (no cache hit).
    std::vector<double> wrapMs;
    for (int i = 0; i < 200; ++i) {
        const Clock::time_point start = Clock::now();
        const std::string wrapped = WrapDotText(rendered, 652, 1.6f);
        wrapMs.push_back(Milliseconds(Clock::now() - start));
        if (wrapped.empty()) std::puts("");
    }
    std::vector<double> renderMs;
    for (int i = 0; i < 200; ++i) {
        const Clock::time_point start = Clock::now();
        const std::string text = RenderMarkdown(markdown);
        renderMs.push_back(Milliseconds(Clock::now() - start));
        if (text.empty()) std::puts("");
    }
    CloseWindow();

    // The same frames on the recording backend: the widget and dot-text code alone, without the
    // GL driver's rasterisation (each shape becomes one recorded command instead).
    BeginRecording(WindowWidth, WindowHeight);
    std::vector<double> recordedMs;
    std::size_t shapes = 0;
    PageState recordedPage;
    for (int frame = 0; frame < frames; ++frame) {
        const Clock::time_point start = Clock::now();
        BeginDrawing();
        BeginWidgetFrame();
        recordedPage.scroll = static_cast<float>((frame * 9) % 9000);
        DrawHeavyPage(recordedPage, markdown, static_cast<float>(frame % 120) / 120.0f);
        EndWidgetFrame();
        recordedMs.push_back(Milliseconds(Clock::now() - start));
        shapes += RecordedCommands().size();
        EndDrawing();
    }
    EndRecording();

    std::printf("frame_bench: %d frames, document %zu bytes of Markdown (%zu rendered)\n", frames, markdown.size(),
                rendered.size());
    std::printf("page drawing (widgets, batch flushes)   median %.3f ms  p99 %.3f ms\n", Percentile(pageMs, 0.5),
                Percentile(pageMs, 0.99));
    std::printf("frame work (page + flush + swap)       median %.3f ms  p99 %.3f ms\n", Percentile(frameMs, 0.5),
                Percentile(frameMs, 0.99));
    if (kClockIsProcessCpu)
        std::printf("process CPU per frame (all threads)    median %.3f ms  p99 %.3f ms\n", Percentile(cpuMs, 0.5),
                    Percentile(cpuMs, 0.99));
    else
        std::fputs(kNoCpuFigure, stdout);
    PrintPacing(intervalMs, 1000.0 / 60.0);
    std::printf("page on the recording backend          median %.3f ms  p99 %.3f ms  (%zu commands a frame)\n",
                Percentile(recordedMs, 0.5), Percentile(recordedMs, 0.99), shapes / static_cast<std::size_t>(frames));
    std::printf("uncached WrapDotText of the document   median %.3f ms  p99 %.3f ms\n", Percentile(wrapMs, 0.5),
                Percentile(wrapMs, 0.99));
    std::printf("RenderMarkdown of the document         median %.3f ms  p99 %.3f ms\n", Percentile(renderMs, 0.5),
                Percentile(renderMs, 0.99));
    return 0;
}
