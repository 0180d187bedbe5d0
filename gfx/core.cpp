// The window, input and frame loop of gfx/: GLFW window and callbacks, per-frame input state,
// frame pacing with the idle callback, time, logging, and the matrix stack of rlgl.
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "gfx/frame_pacing.h"
#include "gfx/gfx_internal.h"
#include "gfx/rlgl.h"

// From GLFW's native access API, declared here so no window-system header is needed.
#if defined(_WIN32)
extern "C" void* glfwGetWin32Window(GLFWwindow* window);  // returns the HWND, a pointer
#define GFX_HAVE_WIN32_HANDLE 1
#elif defined(__linux__)
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);  // X11 Window: an XID
#define GFX_HAVE_X11_HANDLE 1
#endif

#if defined(_WIN32)
// Windows ends every sleep on the scheduler's tick, about 15.6 ms unless a program asks for
// finer ticks: a 16.7 ms frame would then last 31 ms. The window asks winmm for 1 ms ticks
// while it is open (these two calls are all gfx needs of it, declared here so no OS header is
// needed; the build links winmm).
extern "C" __declspec(dllimport) unsigned int __stdcall timeBeginPeriod(unsigned int period);
extern "C" __declspec(dllimport) unsigned int __stdcall timeEndPeriod(unsigned int period);
#endif

namespace {

GLFWwindow* window = nullptr;

double SecondsSince(std::chrono::steady_clock::time_point base) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - base).count();
}

bool ValidKey(int key) { return key > 0 && key < kGfxKeyCount; }
bool ValidButton(int button) { return button >= 0 && button < kGfxMouseButtonCount; }

void OnGlfwError(int code, const char* description) {
    GfxLog(LOG_WARNING, "GLFW: error %d: %s", code, description ? description : "");
}

void OnKey(GLFWwindow* w, int key, int, int action, int) {
    GfxInput& in = Gfx().input;
    if (!ValidKey(key)) return;
    // The exit key closes at once, as raylib's does: a close request does not wait for a frame.
    if (action == GLFW_PRESS && in.exitKey != KEY_NULL && key == in.exitKey) glfwSetWindowShouldClose(w, GLFW_TRUE);
    GfxQueueInputEvent({GfxInputEvent::Kind::Key, key, action});
}

void OnChar(GLFWwindow*, unsigned int codepoint) {
    GfxQueueInputEvent({GfxInputEvent::Kind::Char, static_cast<int>(codepoint), 0});
}

void OnMouseButton(GLFWwindow*, int button, int action, int) {
    if (!ValidButton(button)) return;
    GfxQueueInputEvent({GfxInputEvent::Kind::Button, button, action});
}

// The cursor in page units: the window's pixels divided by the display scale.
void OnCursor(GLFWwindow*, double x, double y) {
    const float scale = Gfx().windowScale;
    Gfx().input.cursor = {static_cast<float>(x) / scale, static_cast<float>(y) / scale};
}

// The monitor's content scale in steps that keep one-pixel dots crisp: halves, 1 at the least.
float CrispScale(float contentScale) {
    const float step = std::round(contentScale * 2.0f) / 2.0f;
    return step < 1.0f ? 1.0f : step;
}

// Sizes the window for the page at the monitor's present scale, keeping its centre.
void ApplyContentScale(float contentScale) {
    GfxState& g = Gfx();
    const float scale = CrispScale(contentScale);
    if (scale == g.windowScale) return;
    int x = 0, y = 0, oldWidth = 0, oldHeight = 0;
    glfwGetWindowPos(window, &x, &y);
    glfwGetWindowSize(window, &oldWidth, &oldHeight);
    g.windowScale = scale;
    const int width = static_cast<int>(std::lround(g.screenWidth * scale));
    const int height = static_cast<int>(std::lround(g.screenHeight * scale));
    glfwSetWindowSize(window, width, height);
    glfwSetWindowPos(window, x + (oldWidth - width) / 2, y + (oldHeight - height) / 2);
    GfxRendererResize();
    GfxLog(LOG_INFO, "GFX: display scale %.2f, window %dx%d", scale, width, height);
    GfxScreenNeedsRedraw();
}

// The window moved to a monitor with another scale, or the monitor's scale changed.
void OnContentScale(GLFWwindow*, float xscale, float yscale) { ApplyContentScale(std::max(xscale, yscale)); }

// The window's picture was lost (uncovered where nothing keeps it, restored from the task bar):
// the next frame is drawn even if it is the same picture.
void OnRefresh(GLFWwindow*) { GfxScreenNeedsRedraw(); }

void OnIconify(GLFWwindow*, int iconified) {
    Gfx().iconified = iconified != 0;
    GfxScreenNeedsRedraw();
}

void OnScroll(GLFWwindow*, double x, double y) {
    // The dominant axis of the last event counts; ties go to the vertical axis.
    Gfx().input.wheel = static_cast<float>(std::fabs(x) > std::fabs(y) ? x : y);
}

// Sleeps until `due`. Where sleeps end on a coarse tick (Windows, even at 1 ms ticks a sleep may
// end a tick late), the sleep stops a little early and the rest is yielded away, so a frame
// starts on time and the processor is busy for at most that last bit of the wait.
void SleepUntil(std::chrono::steady_clock::time_point due) {
#if defined(_WIN32)
    constexpr auto kYieldedTail = std::chrono::milliseconds(1);
    if (due - std::chrono::steady_clock::now() > kYieldedTail) std::this_thread::sleep_until(due - kYieldedTail);
    while (std::chrono::steady_clock::now() < due) std::this_thread::yield();
#else
    std::this_thread::sleep_until(due);
#endif
}

// While minimised nothing is drawn, so frames slow down to this and the loop waits for window
// events instead of sleeping; the idle callback still gets the whole wait, so the network and
// the updater keep working behind the icon.
constexpr double kMinimisedFrameTime = 0.1;

// Waits until the next frame is due, lending the idle time to the callback first, then polls.
void WaitAndPoll() {
    GfxState& g = Gfx();
    double now = GetTime();
    g.lastWorkTime = now - g.frameStart;
    bool minimised = glfwGetWindowAttrib(window, GLFW_ICONIFIED) != 0;
    double frameTime = g.targetFrameTime;
    if (minimised) frameTime = std::max(frameTime, kMinimisedFrameTime);
    double deadline = now;
    if (frameTime > 0) {
        deadline = g.nextDeadline + frameTime;
        // A frame that overran its slot restarts the cadence from now rather than rushing
        // the following frames to catch up.
        if (deadline < now) deadline = now;
        if (g.idleCallback && deadline > now) g.idleCallback(deadline, g.idleUser);
    }
    g.nextDeadline = deadline;
    GfxBeginInputFrame();
    if (minimised) {
        double left = deadline - GetTime();
        if (left > 0)
            glfwWaitEventsTimeout(left);
        else
            glfwPollEvents();
    } else {
        auto due = g.timeBase + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(deadline));
        SleepUntil(due);
        glfwPollEvents();
    }
    GfxTakeQueuedInput();
    // Not every window system reports the pointer again when the window itself moves under it
    // (X11 does not), so ask for it: a dragged window must see the mouse where it really is.
    // A minimised window has no client area to measure from (Windows puts it at -32000), so it
    // keeps the last position, as it would with events alone; the first poll after it comes
    // back reads the pointer again.
    if (!glfwGetWindowAttrib(window, GLFW_ICONIFIED)) {
        double cx = 0, cy = 0;
        glfwGetCursorPos(window, &cx, &cy);
        g.input.cursor = {static_cast<float>(cx), static_cast<float>(cy)};
    }
    g.input.shouldClose = glfwWindowShouldClose(window) != 0;
}

}  // namespace

GfxState& Gfx() {
    static GfxState state;
    return state;
}

void GfxLog(int level, const char* format, ...) {
    if (level < Gfx().logLevel || level >= LOG_NONE) return;
    static const char* const names[] = {"", "TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};
    std::fprintf(stderr, "%s: ", names[level > 0 && level < 7 ? level : 0]);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

void GfxResetInput() {
    GfxInput& in = Gfx().input;
    in = GfxInput{};
}

void GfxQueueInputEvent(GfxInputEvent event) {
    GfxInput& in = Gfx().input;
    if (in.queued.size() < static_cast<std::size_t>(kGfxEventQueueSize)) in.queued.push_back(event);
}

void GfxBeginInputFrame() {
    GfxInput& in = Gfx().input;
    for (int i = 0; i < kGfxKeyCount; ++i) {
        in.keyPrevious[i] = in.keyDown[i];
        in.keyPressed[i] = false;
        in.keyReleased[i] = false;
        in.keyRepeat[i] = false;
    }
    for (int i = 0; i < kGfxMouseButtonCount; ++i) {
        in.buttonPrevious[i] = in.buttonDown[i];
        in.buttonPressed[i] = false;
        in.buttonReleased[i] = false;
    }
    in.charCount = 0;
    in.charRead = 0;
    in.wheel = 0;
}

namespace {

// Applies one press or release to a key's or button's state for this frame; false (nothing
// changed) when this frame has already taken that transition, so the event must wait.
bool TakeTransition(int action, bool& down, bool& pressed, bool& released) {
    if (action == GLFW_PRESS) {
        if (pressed) return false;
        pressed = true;
        down = true;
    } else if (action == GLFW_RELEASE) {
        if (released) return false;
        released = true;
        down = false;
    }
    return true;
}

}  // namespace

void GfxTakeQueuedInput() {
    GfxInput& in = Gfx().input;
    while (!in.queued.empty()) {
        const GfxInputEvent& e = in.queued.front();
        bool taken = true;
        switch (e.kind) {
        case GfxInputEvent::Kind::Key:
            if (!ValidKey(e.code)) break;
            if (e.action == GLFW_REPEAT) {
                // A repeat is no new press; the key is (still) down.
                in.keyDown[e.code] = true;
                in.keyRepeat[e.code] = true;
            } else {
                taken = TakeTransition(e.action, in.keyDown[e.code], in.keyPressed[e.code], in.keyReleased[e.code]);
            }
            break;
        case GfxInputEvent::Kind::Button:
            if (!ValidButton(e.code)) break;
            taken =
                TakeTransition(e.action, in.buttonDown[e.code], in.buttonPressed[e.code], in.buttonReleased[e.code]);
            break;
        case GfxInputEvent::Kind::Char:
            taken = in.charCount < kGfxCharQueueSize;
            if (taken) in.chars[in.charCount++] = e.code;
            break;
        }
        // Everything behind a waiting event waits too, so the frames see the events in order.
        if (!taken) break;
        in.queued.pop_front();
    }
}

// ---- window and frame ----

void SetConfigFlags(unsigned int flags) { Gfx().configFlags |= flags; }

void SetTraceLogLevel(int logLevel) { Gfx().logLevel = logLevel; }

void InitWindow(int width, int height, const char* title) {
    GfxState& g = Gfx();
    if (g.mode != GfxMode::None) {
        GfxLog(LOG_WARNING, "GFX: InitWindow called while a window or a recording is open");
        return;
    }
    glfwSetErrorCallback(OnGlfwError);
    if (!glfwInit()) {
        GfxLog(LOG_WARNING, "GFX: the window system could not be initialised");
        return;
    }
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);  // shown once it sits at its final position
    glfwWindowHint(GLFW_DECORATED, (g.configFlags & FLAG_WINDOW_UNDECORATED) ? GLFW_FALSE : GLFW_TRUE);
    glfwWindowHint(GLFW_SAMPLES, (g.configFlags & FLAG_MSAA_4X_HINT) ? 4 : 0);
    window = glfwCreateWindow(width, height, title ? title : "", nullptr, nullptr);
    if (!window) {
        GfxLog(LOG_WARNING, "GFX: the window could not be created");
        glfwTerminate();
        return;
    }
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
        int mx = 0, my = 0, mw = 0, mh = 0;
        glfwGetMonitorWorkarea(monitor, &mx, &my, &mw, &mh);
        if (mw > 0 && mh > 0) glfwSetWindowPos(window, mx + (mw - width) / 2, my + (mh - height) / 2);
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);
    if (!GfxRendererInit(width, height)) {
        GfxLog(LOG_WARNING, "GFX: OpenGL 3.3 is not available");
        glfwDestroyWindow(window);
        window = nullptr;
        glfwTerminate();
        return;
    }
    glfwSetKeyCallback(window, OnKey);
    glfwSetCharCallback(window, OnChar);
    glfwSetMouseButtonCallback(window, OnMouseButton);
    glfwSetCursorPosCallback(window, OnCursor);
    glfwSetScrollCallback(window, OnScroll);
    glfwSetWindowRefreshCallback(window, OnRefresh);
    glfwSetWindowIconifyCallback(window, OnIconify);
    glfwSetWindowContentScaleCallback(window, OnContentScale);
    g.screenWidth = width;
    g.screenHeight = height;
    g.windowScale = 1;
    float xscale = 1, yscale = 1;
    glfwGetWindowContentScale(window, &xscale, &yscale);
    ApplyContentScale(std::max(xscale, yscale));
    glfwShowWindow(window);
#if defined(_WIN32)
    timeBeginPeriod(1);
#endif

    g.mode = GfxMode::Window;
    g.screenWidth = width;
    g.screenHeight = height;
    GfxResetInput();
    double cx = 0, cy = 0;
    glfwGetCursorPos(window, &cx, &cy);
    g.input.cursor = {static_cast<float>(cx) / g.windowScale, static_cast<float>(cy) / g.windowScale};
    g.matrix = {};
    g.matrixDepth = 0;
    g.timeBase = std::chrono::steady_clock::now();
    g.nextDeadline = 0;
    g.frameStart = 0;
    g.lastWorkTime = 0;
    g.frameCounter = 0;
    g.iconified = false;
    g.lastFramePresented = false;
    GfxLog(LOG_INFO, "GFX: window %dx%d opened", width, height);
}

void CloseWindow(void) {
    GfxState& g = Gfx();
    if (g.mode != GfxMode::Window) return;
    GfxRendererShutdown();
    glfwDestroyWindow(window);
    window = nullptr;
    glfwTerminate();
#if defined(_WIN32)
    timeEndPeriod(1);
#endif
    g.mode = GfxMode::None;
    g.configFlags = 0;
    g.windowScale = 1;
    GfxResetInput();
}

bool WindowShouldClose(void) {
    // Without a window there is nothing to run a loop for.
    if (Gfx().mode == GfxMode::None) return true;
    return Gfx().input.shouldClose;
}

void SetTargetFPS(int fps) { Gfx().targetFrameTime = fps < 1 ? 0.0 : 1.0 / fps; }

void SetExitKey(int key) { Gfx().input.exitKey = key; }

void* GetWindowHandle(void) {
    if (Gfx().mode != GfxMode::Window) return nullptr;
#if defined(GFX_HAVE_WIN32_HANDLE)
    return glfwGetWin32Window(window);
#elif defined(GFX_HAVE_X11_HANDLE)
    return reinterpret_cast<void*>(static_cast<uintptr_t>(glfwGetX11Window(window)));
#else
    return window;
#endif
}

Vector2 GetWindowPosition(void) {
    GfxState& g = Gfx();
    if (g.mode == GfxMode::Window) {
        int x = 0, y = 0;
        glfwGetWindowPos(window, &x, &y);
        return {static_cast<float>(x), static_cast<float>(y)};
    }
    return g.windowPosition;
}

void SetWindowPosition(int x, int y) {
    GfxState& g = Gfx();
    if (g.mode == GfxMode::Window)
        glfwSetWindowPos(window, x, y);
    else if (g.mode == GfxMode::Recording)
        g.windowPosition = {static_cast<float>(x), static_cast<float>(y)};
}

void MinimizeWindow(void) {
    GfxState& g = Gfx();
    if (g.mode == GfxMode::Window)
        glfwIconifyWindow(window);
    else if (g.mode == GfxMode::Recording)
        ++g.minimizeCount;
}

Vector2 GetWindowScaleDPI(void) {
    const float scale = Gfx().mode == GfxMode::Window ? Gfx().windowScale : 1.0f;
    return {scale, scale};
}

void RestoreWindow(void) {
    if (Gfx().mode == GfxMode::Window && glfwGetWindowAttrib(window, GLFW_ICONIFIED)) glfwRestoreWindow(window);
}

void SetWindowFocused(void) {
    if (Gfx().mode == GfxMode::Window) glfwFocusWindow(window);
}

void BeginDrawing(void) {
    GfxState& g = Gfx();
    g.matrix = {};
    g.matrixDepth = 0;
    if (g.mode == GfxMode::Recording) g.commands.clear();
}

void EndDrawing(void) {
    GfxState& g = Gfx();
    if (g.mode == GfxMode::Window) {
        // Pacing, the idle callback and input go on alike whether the frame was drawn or not.
        g.lastFramePresented = GfxEndFrame(!g.iconified);
        if (g.lastFramePresented) glfwSwapBuffers(window);
        WaitAndPoll();
        g.frameStart = GetTime();
        ++g.frameCounter;
    } else if (g.mode == GfxMode::Recording) {
        // No idle time exists in a recording: the callback is told the frame is already due.
        if (g.idleCallback) g.idleCallback(GetTime(), g.idleUser);
        PollScriptedInput();
        g.recordedTime += g.targetFrameTime > 0 ? g.targetFrameTime : 1.0 / 60.0;
        ++g.frameCounter;
    }
}

double GetTime(void) {
    GfxState& g = Gfx();
    if (g.mode == GfxMode::Window) return SecondsSince(g.timeBase);
    if (g.mode == GfxMode::Recording) return g.recordedTime;
    return 0;
}

// ---- frame pacing ----

void SetFrameIdleCallback(FrameIdleCallback callback, void* user) {
    Gfx().idleCallback = callback;
    Gfx().idleUser = callback ? user : nullptr;
}

double GetLastFrameWorkTime() { return Gfx().lastWorkTime; }

bool LastFramePresented() { return Gfx().mode == GfxMode::Window && Gfx().lastFramePresented; }

// ---- input ----

bool IsKeyPressed(int key) { return ValidKey(key) && Gfx().input.keyPressed[key]; }

bool IsKeyPressedRepeat(int key) { return ValidKey(key) && Gfx().input.keyRepeat[key]; }

bool IsKeyDown(int key) { return ValidKey(key) && Gfx().input.keyDown[key]; }

int GetCharPressed(void) {
    GfxInput& in = Gfx().input;
    if (in.charRead >= in.charCount) return 0;
    return in.chars[in.charRead++];
}

bool IsMouseButtonPressed(int button) { return ValidButton(button) && Gfx().input.buttonPressed[button]; }

bool IsMouseButtonReleased(int button) { return ValidButton(button) && Gfx().input.buttonReleased[button]; }

bool IsMouseButtonDown(int button) { return ValidButton(button) && Gfx().input.buttonDown[button]; }

Vector2 GetMousePosition(void) {
    const GfxInput& in = Gfx().input;
    return {(in.cursor.x + in.offset.x) * in.scale.x, (in.cursor.y + in.offset.y) * in.scale.y};
}

void SetMouseOffset(int offsetX, int offsetY) {
    Gfx().input.offset = {static_cast<float>(offsetX), static_cast<float>(offsetY)};
}

float GetMouseWheelMove(void) { return Gfx().input.wheel; }

const char* GetClipboardText(void) {
    GfxState& g = Gfx();
    if (g.mode == GfxMode::Window) return glfwGetClipboardString(window);
    if (g.mode == GfxMode::Recording && g.clipboard) return g.clipboard->c_str();
    return nullptr;
}

bool CheckCollisionPointRec(Vector2 point, Rectangle rec) {
    return point.x >= rec.x && point.x < rec.x + rec.width && point.y >= rec.y && point.y < rec.y + rec.height;
}

// ---- matrix stack ----

void rlPushMatrix(void) {
    GfxState& g = Gfx();
    if (g.matrixDepth >= kGfxMatrixStackDepth) {
        GfxLog(LOG_WARNING, "GFX: matrix stack overflow");
        return;
    }
    g.matrixStack[g.matrixDepth++] = g.matrix;
}

void rlPopMatrix(void) {
    GfxState& g = Gfx();
    if (g.matrixDepth > 0) g.matrix = g.matrixStack[--g.matrixDepth];
}

void rlTranslatef(float x, float y, float z) {
    GfxState& g = Gfx();
    g.matrix.x += x;
    g.matrix.y += y;
    g.matrix.z += z;
}

void rlDrawRenderBatchActive(void) {
    if (Gfx().mode == GfxMode::Window) GfxFlush();
}

// ---- recording mode ----

void BeginRecording(int width, int height) {
    GfxState& g = Gfx();
    if (g.mode == GfxMode::Window) {
        GfxLog(LOG_WARNING, "GFX: recording cannot start while a window is open");
        return;
    }
    g.mode = GfxMode::Recording;
    g.screenWidth = width;
    g.screenHeight = height;
    GfxResetInput();
    g.matrix = {};
    g.matrixDepth = 0;
    g.commands.clear();
    g.script.clear();
    g.clipboard.reset();
    // Where a centred window would sit on a 1920 x 1080 desktop.
    g.windowPosition = {static_cast<float>((1920 - width) / 2), static_cast<float>((1080 - height) / 2)};
    g.minimizeCount = 0;
    g.frameCounter = 0;
    g.recordedTime = 0;
    g.lastWorkTime = 0;
    g.configFlags = 0;
    GfxFontTextureId() = 1;
}

void EndRecording() {
    GfxState& g = Gfx();
    if (g.mode != GfxMode::Recording) return;
    g.mode = GfxMode::None;
    g.commands = {};
    g.script = {};
    g.clipboard.reset();
    g.targetFrameTime = 0;
    g.idleCallback = nullptr;
    g.idleUser = nullptr;
    GfxFontTextureId() = 0;
    GfxResetInput();
}

bool IsRecording() { return Gfx().mode == GfxMode::Recording; }

void ScriptFrame(const ScriptedFrame& frame) { Gfx().script.push_back(frame); }

void PollScriptedInput() {
    GfxState& g = Gfx();
    if (g.mode != GfxMode::Recording) return;
    GfxBeginInputFrame();
    if (g.script.empty()) return;  // hold the last state: no new presses, characters or wheel
    ScriptedFrame f = std::move(g.script.front());
    g.script.pop_front();
    GfxInput& in = g.input;
    for (int i = 0; i < kGfxKeyCount; ++i) in.keyDown[i] = false;
    for (int key : f.keysDown)
        if (ValidKey(key)) in.keyDown[key] = true;
    for (int i = 0; i < kGfxKeyCount; ++i) {
        in.keyPressed[i] = in.keyDown[i] && !in.keyPrevious[i];
        in.keyReleased[i] = !in.keyDown[i] && in.keyPrevious[i];
    }
    for (int key : f.keysTapped) {
        if (!ValidKey(key)) continue;
        in.keyPressed[key] = true;
        in.keyReleased[key] = true;
    }
    for (int key : f.keysRepeated)
        if (ValidKey(key)) in.keyRepeat[key] = true;
    for (int c : f.chars)
        if (in.charCount < kGfxCharQueueSize) in.chars[in.charCount++] = c;
    bool& left = in.buttonDown[MOUSE_BUTTON_LEFT];
    const bool wasDown = left;
    left = f.leftDown;
    in.buttonPressed[MOUSE_BUTTON_LEFT] = f.leftClicked || (left && !wasDown);
    in.buttonReleased[MOUSE_BUTTON_LEFT] = f.leftClicked || (!left && wasDown);
    in.cursor = f.mouse;
    in.wheel = f.wheel;
    // Like the window system's close flag, a close request stays set once made; pressing the
    // exit key (when there is one) is a close request too.
    bool exitPressed = ValidKey(in.exitKey) && in.keyPressed[in.exitKey];
    in.shouldClose = in.shouldClose || f.closeRequested || exitPressed;
}

void SetRecordedClipboard(const char* text) {
    if (text)
        Gfx().clipboard = std::string(text);
    else
        Gfx().clipboard.reset();
}

const std::vector<DrawCommand>& RecordedCommands() { return Gfx().commands; }

void ClearRecordedCommands() { Gfx().commands.clear(); }

void GfxRecordCommand(DrawCommand command) { Gfx().commands.push_back(std::move(command)); }

void RecordText(const char* text, float x, float y, float width, float height, float scale, Color colour) {
    if (Gfx().mode != GfxMode::Recording) return;
    DrawCommand c;
    c.kind = DrawKind::Text;
    c.rect = {GfxTx(x), GfxTy(y), width, height};
    c.colour = colour;
    c.text = text ? text : "";
    c.scale = scale;
    GfxRecordCommand(std::move(c));
}

int RecordedMinimizeCount() { return Gfx().minimizeCount; }
