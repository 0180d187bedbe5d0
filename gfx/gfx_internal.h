// State shared by the gfx/ units: which backend is active, the per-frame input, the matrix
// stack and the hooks between the window, the batch renderer, the font and the recorder.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "gfx/frame_pacing.h"
#include "gfx/raylib.h"
#include "gfx/recording.h"

enum class GfxMode { None, Window, Recording };

constexpr int kGfxKeyCount = 512;  // GLFW key codes stay below GLFW_KEY_LAST (348)
constexpr int kGfxMouseButtonCount = 8;
constexpr int kGfxCharQueueSize = 16;  // characters kept per frame, the rest are dropped
constexpr int kGfxMatrixStackDepth = 32;
// Key, button and character events waiting for a frame. A frame takes them in arrival order;
// the bound only matters when nothing polls (a held-up frame), and newer events are dropped then.
constexpr int kGfxEventQueueSize = 1024;

// A key, mouse-button or character event as the window system delivered it.
struct GfxInputEvent {
    enum class Kind : unsigned char { Key, Button, Char };
    Kind kind = Kind::Key;
    int code = 0;    // key, button or code point
    int action = 0;  // GLFW_PRESS, GLFW_RELEASE or GLFW_REPEAT; unused for characters
};

// Input as seen by the current frame. The poll copies "down" to "previous" and clears the
// per-frame parts before the new events arrive. Pressed and released are the transitions this
// frame took in, so a press and a release that arrive between two frames are both seen.
struct GfxInput {
    bool keyDown[kGfxKeyCount] = {};
    bool keyPrevious[kGfxKeyCount] = {};
    bool keyPressed[kGfxKeyCount] = {};
    bool keyReleased[kGfxKeyCount] = {};
    bool keyRepeat[kGfxKeyCount] = {};
    bool buttonDown[kGfxMouseButtonCount] = {};
    bool buttonPrevious[kGfxMouseButtonCount] = {};
    bool buttonPressed[kGfxMouseButtonCount] = {};
    bool buttonReleased[kGfxMouseButtonCount] = {};
    std::deque<GfxInputEvent> queued;  // events not yet taken by a frame, oldest first
    int chars[kGfxCharQueueSize] = {};
    int charCount = 0;
    int charRead = 0;
    float wheel = 0;
    Vector2 cursor{0, 0};
    Vector2 offset{0, 0};
    Vector2 scale{1, 1};
    int exitKey = KEY_ESCAPE;
    bool shouldClose = false;
};

struct GfxTranslation {
    float x = 0, y = 0, z = 0;
};

struct GfxState {
    GfxMode mode = GfxMode::None;
    GfxInput input;
    GfxTranslation matrix;  // current model-view translation
    GfxTranslation matrixStack[kGfxMatrixStackDepth];
    int matrixDepth = 0;
    int screenWidth = 0;  // the page's size, in which everything is drawn and hit
    int screenHeight = 0;
    float windowScale = 1;  // window pixels per page unit: the monitor's scale in crisp steps
    unsigned int configFlags = 0;
    int logLevel = LOG_INFO;
    double targetFrameTime = 0;  // seconds; 0 = no limit

    // Window mode pacing (steady clock).
    std::chrono::steady_clock::time_point timeBase{};
    double nextDeadline = 0;  // GetTime seconds of the last frame's deadline
    double frameStart = 0;
    double lastWorkTime = 0;
    FrameIdleCallback idleCallback = nullptr;
    void* idleUser = nullptr;
    long long frameCounter = 0;
    bool iconified = false;           // as the window system last reported it
    bool lastFramePresented = false;  // the last EndDrawing drew and swapped its frame

    // Recording mode.
    std::vector<DrawCommand> commands;
    std::deque<ScriptedFrame> script;  // queued input frames, front first
    std::optional<std::string> clipboard;
    Vector2 windowPosition{0, 0};
    int minimizeCount = 0;
    double recordedTime = 0;  // GetTime: one target frame time per frame
};

GfxState& Gfx();

// Logging with the SetTraceLogLevel threshold; messages go to stderr only.
void GfxLog(int level, const char* format, ...);

// Translation applied to vertices and recorded positions.
inline float GfxTx(float x) { return x + Gfx().matrix.x; }
inline float GfxTy(float y) { return y + Gfx().matrix.y; }

// Font (font.cpp): the atlas and glyph tables, built on first use, kept for the process.
struct GfxFontData {
    int atlasWidth = 0;
    int atlasHeight = 0;
    std::vector<unsigned char> atlas;  // gray+alpha, 2 bytes a pixel
    std::vector<Rectangle> recs;
    std::vector<GlyphInfo> glyphs;
    std::vector<unsigned char> glyphPixels;  // the glyph images' data, gray+alpha, one block
};
const GfxFontData& GfxFont();
unsigned int& GfxFontTextureId();  // GL texture (window) or a token id (recording)

// Renderer (render.cpp), window mode only.
bool GfxRendererInit(int width, int height);  // GL functions, shader, buffer, font texture
void GfxRendererShutdown();
void GfxFlush();  // end the batch: it is drawn in its place among the frame's steps
// Ends the frame: draws its steps unless the window is not `visible` or the screen already shows
// exactly this frame's picture. True when the frame was drawn and must be swapped to the screen.
bool GfxEndFrame(bool visible);
void GfxScreenNeedsRedraw();  // the screen lost its picture (uncovered, restored): draw the next frame
void GfxSetScissor(bool enabled, int x, int y, int width, int height);
void GfxRendererResize();  // the framebuffer's size changed (a new display scale)
int GfxFramebufferWidth();
int GfxFramebufferHeight();
void GfxClear(Color colour);
bool GfxReadScreen(unsigned char* rgba, int width, int height);  // bottom-up rows, samples resolved
bool GfxScreenIsMultisampled();                                  // the window's back buffer has several samples a pixel
bool GfxReadTexture(Texture2D texture, unsigned char* out);
void GfxQueueTriangle(float x1, float y1, float x2, float y2, float x3, float y3, Color c);
void GfxQueueQuad(float x, float y, float width, float height, Color c);  // already translated

// Window (core.cpp).
void GfxResetInput();
// Input events: the window system's callbacks queue them; each poll starts a new frame of input
// (previous = down, per-frame parts cleared) and then takes the queued events in order, stopping
// before an event that would be this frame's second press or second release of the same key or
// button, or a 17th character. What is left waits for the next frame, so a quick click is a
// press and a release in one frame and a double click or a doubled letter spans two.
void GfxQueueInputEvent(GfxInputEvent event);
void GfxBeginInputFrame();
void GfxTakeQueuedInput();
void GfxRecordCommand(DrawCommand command);
