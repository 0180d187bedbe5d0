// The immediate-mode widgets (text field, buttons, link, check box, progress bar, scroll box,
// title-bar buttons) and the one widget context they share. Built on ui/theme.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "raylib.h"

// The state widgets keep between frames; one per process, zero at start.
struct WidgetContext {
    int FocusedFieldId = 0;           // text field that receives the keyboard; 0 means none
    int HighestFieldIdThisFrame = 0;  // largest text-field id drawn so far this frame
    int FieldCountLastFrame = 0;      // HighestFieldIdThisFrame at the end of the last frame
    bool WidgetHotThisFrame = false;  // some widget is under the mouse this frame
    float ContentOffsetY = 0;         // page content shift under the title bar (30 or 0)
};

// The process-wide widget context.
WidgetContext& GetWidgetContext();

// What a TextField edits; owned by the page.
struct TextFieldValue {
    std::string text;                    // only bytes 32..126 enter it through the field
    bool masked = false;                 // shown as one "*" per byte
    std::size_t maxLength = 0;           // typing and pasting stop at this many bytes
    bool pasteLettersAndDigits = false;  // a paste keeps only ASCII letters and digits (a code
                                         // copied from a mail with a space or a line break)
};

// Before the page is drawn: resets the frame's field count and hot flag, then moves the focus
// on Tab (FocusedFieldId mod max(FieldCountLastFrame, 1) + 1) when a field has focus.
void BeginWidgetFrame();

// After the page and the title bar: FieldCountLastFrame = HighestFieldIdThisFrame.
void EndWidgetFrame();

// A labelled one-line field; a press on it focuses it, and while focused it takes typed
// characters, Backspace and Ctrl+V at its end (a paste keeps only letters and digits when the
// value asks for it). True when Enter was pressed while focused.
bool TextField(Rectangle bounds, std::string_view label, TextFieldValue& value, int id);

// An outlined button with a centred label. True when enabled and the left button was released
// over it this frame; a disabled button is grey and never clicks.
bool Button(Rectangle bounds, std::string_view label, bool enabled, float scale, Color colour);

// A text at scale 1.6 centred on (cx, cy) that acts as a button. True when clicked.
bool LinkButton(float cx, float cy, std::string_view label);

// A 16-pixel box with a label at (x, y); a click on box or label toggles checked.
void CheckBox(float x, float y, std::string_view label, bool& checked);

// An outlined row of cells, round(clamp(fraction, 0, 1) x cells) of them filled.
void ProgressBar(Rectangle bounds, float fraction);

// A box that shows the text wrapped to its width and scrolled by scroll (pixels, clamped here
// every frame; the wheel moves 40 pixels a notch). True when scrolled to within 2 pixels of
// the end, or at once when the text fits.
bool ScrollTextBox(Rectangle bounds, std::string_view text, float& scroll, float scale);

// The title bar's minimise (kind 0) and close (kind 1) buttons. True when clicked.
bool TitleBarButton(Rectangle bounds, int kind);
