// The subset of raylib 5.5's API that the launcher uses, under raylib's own names and types.
// Implemented by gfx/ on GLFW + OpenGL, or by the recording backend when no window is open.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Vector2 {
    float x, y;
} Vector2;
typedef struct Rectangle {
    float x, y, width, height;
} Rectangle;
typedef struct Color {
    unsigned char r, g, b, a;
} Color;
typedef struct Image {
    void* data;
    int width, height, mipmaps, format;
} Image;
typedef struct Texture {
    unsigned int id;
    int width, height, mipmaps, format;
} Texture;
typedef Texture Texture2D;
typedef struct GlyphInfo {
    int value, offsetX, offsetY, advanceX;
    Image image;
} GlyphInfo;
typedef struct Font {
    int baseSize, glyphCount, glyphPadding;
    Texture2D texture;
    Rectangle* recs;
    GlyphInfo* glyphs;
} Font;

// Image formats
#define PIXELFORMAT_UNCOMPRESSED_GRAYSCALE 1
#define PIXELFORMAT_UNCOMPRESSED_GRAY_ALPHA 2
#define PIXELFORMAT_UNCOMPRESSED_R8G8B8 4
#define PIXELFORMAT_UNCOMPRESSED_R8G8B8A8 7

// Config flags
#define FLAG_WINDOW_UNDECORATED 0x00000008
#define FLAG_MSAA_4X_HINT 0x00000020

// Trace log levels
#define LOG_ALL 0
#define LOG_TRACE 1
#define LOG_DEBUG 2
#define LOG_INFO 3
#define LOG_WARNING 4
#define LOG_ERROR 5
#define LOG_FATAL 6
#define LOG_NONE 7

// Keys (GLFW codes)
#define KEY_NULL 0
#define KEY_V 86
#define KEY_ESCAPE 256
#define KEY_ENTER 257
#define KEY_TAB 258
#define KEY_BACKSPACE 259
#define KEY_LEFT_CONTROL 341
#define KEY_RIGHT_CONTROL 345

#define MOUSE_BUTTON_LEFT 0

// Window and frame
void SetConfigFlags(unsigned int flags);                    // Flags applied by the next InitWindow
void SetTraceLogLevel(int logLevel);                        // Drop log messages below this level
void InitWindow(int width, int height, const char* title);  // Open the window, GL context, default font
void CloseWindow(void);                                     // Close the window and free the default font
bool WindowShouldClose(void);                   // System close request (or the exit key) seen at the last poll
void SetTargetFPS(int fps);                     // Target frame rate; below 1 means no limit
void SetExitKey(int key);                       // Key that requests a close; KEY_NULL disables it
void* GetWindowHandle(void);                    // Native window handle (HWND on Windows, X11 Window here)
Vector2 GetWindowPosition(void);                // Window position on the desktop
void SetWindowPosition(int x, int y);           // Move the window
void MinimizeWindow(void);                      // Iconify the window
Vector2 GetWindowScaleDPI(void);                // Window pixels per drawing unit (the display scale, in crisp steps)
void RestoreWindow(void);                       // Show an iconified window again
void SetWindowFocused(void);                    // Raise the window and give it the input focus
void BeginDrawing(void);                        // Start a frame (resets the model-view matrix)
void EndDrawing(void);                          // Flush, swap, wait for the next frame, poll input
void ClearBackground(Color color);              // Clear the framebuffer now
double GetTime(void);                           // Seconds since InitWindow
const char* GetApplicationDirectory(void);      // Folder of the running executable, with a trailing slash
bool FileExists(const char* fileName);          // True for any existing path, directories included
bool DirectoryExists(const char* dirPath);      // True for an existing directory
const char* TextFormat(const char* text, ...);  // printf into one of 4 rotating 1024-byte buffers

// Input. Where this layer differs from raylib: key and button events are queued and each frame
// takes them in order, so a press and its release that both arrive between two frames are a
// press and a release in the same frame (raylib sees nothing); a second press of the same key or
// button, or a 17th character, waits for the next frame instead of being lost.
bool IsKeyPressed(int key);                     // A press arrived for this frame
bool IsKeyPressedRepeat(int key);               // An OS auto-repeat event arrived in the last poll
bool IsKeyDown(int key);                        // Down now
int GetCharPressed(void);                       // Oldest queued code point, 0 when none
bool IsMouseButtonPressed(int button);          // A press arrived for this frame
bool IsMouseButtonReleased(int button);         // A release arrived for this frame
bool IsMouseButtonDown(int button);             // Down now
Vector2 GetMousePosition(void);                 // (cursor + offset) x scale
void SetMouseOffset(int offsetX, int offsetY);  // Offset added to the reported mouse position
float GetMouseWheelMove(void);                  // Dominant axis of the last scroll event of the previous frame
const char* GetClipboardText(void);             // Clipboard text; may be NULL
bool CheckCollisionPointRec(Vector2 point, Rectangle rec);  // Half-open rectangle test

// Drawing
void DrawRectangle(int posX, int posY, int width, int height, Color color);  // Fills columns x..x+w-1, rows y..y+h-1
void DrawRectangleV(Vector2 position, Vector2 size, Color color);            // The same with float corner and size
void DrawRectangleLines(int posX, int posY, int width, int height, Color color);  // 1-pixel edge, pixel-exact
void DrawRectangleRounded(Rectangle rec, float roundness, int segments,
                          Color color);  // Corner radius roundness x min side / 2
void DrawRectangleRoundedLinesEx(Rectangle rec, float roundness, int segments, float lineThick,
                                 Color color);                // Outline outside rec
void DrawCircleV(Vector2 center, float radius, Color color);  // Filled, a fan of 36 slices
void BeginScissorMode(int x, int y, int width, int height);   // Flush, then clip (top-left origin); no nesting
void EndScissorMode(void);                                    // Flush, then stop clipping

// Font and images
Font GetFontDefault(void);                            // Our own pixel font, baseSize 10, gray+alpha atlas
Image LoadImageFromTexture(Texture2D texture);        // Read a texture back at its size and format
Color GetImageColor(Image image, int x, int y);       // One pixel; {0,0,0,0} outside the image
void UnloadImage(Image image);                        // Free the pixel data
Image LoadImageFromScreen(void);                      // RGBA8 copy of the framebuffer, row 0 at the top
bool ExportImage(Image image, const char* fileName);  // Writes PNG only; false for any other extension

#ifdef __cplusplus
}
#endif
