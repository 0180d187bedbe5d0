// The immediate-mode widgets: each call draws the widget, reads the mouse and keyboard for it
// and returns what happened; only the widget context lives between frames.
#include "ui/widgets.h"

#include <algorithm>
#include <cmath>

#include "ui/text_helpers.h"
#include "ui/text_helpers_internal.h"
#include "ui/theme.h"
#include "ui/theme_internal.h"

namespace {

// The only state that outlives a frame. BeginWidgetFrame clears the per-frame part, the widgets
// fill it while they are drawn, and EndWidgetFrame keeps the field count for the next frame's Tab
// key.
WidgetContext context;

// raylib hands over at most 16 characters a frame; the bound only guards against a queue that
// never empties.
constexpr int MaxCharsPerFrame = 1024;

bool MouseOver(Rectangle bounds) { return CheckCollisionPointRec(GetMousePosition(), bounds); }

// Acts on the frame the button is released, so holding it down does not repeat the action.
bool Clicked(bool hovered) { return hovered && IsMouseButtonReleased(MOUSE_BUTTON_LEFT); }

void MarkHot() { context.WidgetHotThisFrame = true; }

void FillRect(Rectangle bounds, Color colour) {
    DrawRectangleV(Vector2{bounds.x, bounds.y}, Vector2{bounds.width, bounds.height}, colour);
}

// Plain byte ranges, so the locale has no say and bytes from 128 up are refused.
bool IsAsciiLetterOrDigit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Takes printable ASCII only, one byte per character, which lets Backspace remove a character with
// a single pop_back. Once maxLength is reached, further input is dropped.
void AppendPrintable(std::string& text, std::size_t maxLength, int code) {
    if (code >= 32 && code <= 126 && text.size() < maxLength) text += static_cast<char>(code);
}

// The end of the shown text that fits the field: bytes are dropped from the front while the
// text is wider than the limit.
std::string_view VisibleTail(std::string_view shown, float maxWidth, float scale) {
    if (shown.find_first_of("{\n") == std::string_view::npos) {
        // One line without colour codes: none can form or break, so each byte's cells come off
        // one at a time. A page may put a line break into the value; then the widest line counts.
        int cells = DotTextLineCells(shown);
        // A field 200 wide passes 178: at scale 2, 90 cells measure 89 x 2 = 178 and fit, while 91
        // measure 180 and cost the first byte.
        while (!shown.empty() && CellsToWidth(cells, scale) > maxWidth) {
            cells -= DotTextLineCells(shown.substr(0, 1));
            shown.remove_prefix(1);
        }
        return shown;
    }
    while (!shown.empty() && MeasureDotText(shown, scale) > maxWidth) shown.remove_prefix(1);
    return shown;
}

}  // namespace

WidgetContext& GetWidgetContext() { return context; }

// Must run before the frame's first text field: it restarts the id count and moves the focus
// before the fields compare their ids with it.
void BeginWidgetFrame() {
    context.HighestFieldIdThisFrame = 0;
    context.WidgetHotThisFrame = false;
    if (IsKeyPressed(KEY_TAB) && context.FocusedFieldId > 0) {
        // Steps through ids from 1 and wraps: with three fields, 2 gives 3, and 3 gives 3 % 3 + 1
        // = 1. The lower bound of 1 avoids a modulo by zero when the last frame drew no field.
        context.FocusedFieldId = context.FocusedFieldId % std::max(context.FieldCountLastFrame, 1) + 1;
    }
}

// Call after the last field. The highest id stands in for the count, so Tab relies on ids running
// from 1 without gaps.
void EndWidgetFrame() { context.FieldCountLastFrame = context.HighestFieldIdThisFrame; }

// Focus is settled first, then input is applied, then the text is drawn, so a click or a typed
// character already shows in the same frame. The label sits 17 pixels above bounds, where the
// caller must leave room.
bool TextField(Rectangle bounds, std::string_view label, TextFieldValue& value, int id) {
    context.HighestFieldIdThisFrame = std::max(context.HighestFieldIdThisFrame, id);
    DrawDotText(label, Vector2{bounds.x, bounds.y - 17}, 1.5f, ColorDim);

    const bool hovered = MouseOver(bounds);
    if (hovered) {
        MarkHot();
        if (IsMouseButtonPressed(MOUSE_BUTTON_LEFT)) context.FocusedFieldId = id;
    }
    const bool focused = context.FocusedFieldId == id;

    FillRect(bounds, ColorFieldFill);
    DrawDotRect(bounds, 3, 1, focused ? ColorGood : hovered ? ColorText : ColorDim);

    if (focused) {
        for (int n = 0; n < MaxCharsPerFrame; ++n) {
            const int code = GetCharPressed();
            if (code == 0) break;
            AppendPrintable(value.text, value.maxLength, code);
        }
        // The repeat check keeps deleting while the key is held; pop_back on an empty string would
        // be undefined.
        if ((IsKeyPressed(KEY_BACKSPACE) || IsKeyPressedRepeat(KEY_BACKSPACE)) && !value.text.empty()) {
            value.text.pop_back();
        }
        const bool control = IsKeyDown(KEY_LEFT_CONTROL) || IsKeyDown(KEY_RIGHT_CONTROL);
        if (control && IsKeyPressed(KEY_V)) {
            const char* clipboard = GetClipboardText();
            // A null clipboard ends the loop at once. Unprintable bytes are skipped rather than
            // ending the paste, so "ab", a line break and "cd" arrive as "abcd".
            for (const char* p = clipboard; p != nullptr && *p != '\0'; ++p) {
                if (value.text.size() >= value.maxLength) break;
                const unsigned char byte = static_cast<unsigned char>(*p);
                // This filter touches pasted text only: "AB-12 C" becomes "AB12C", while a typed
                // "-" is still accepted.
                if (value.pasteLettersAndDigits && !IsAsciiLetterOrDigit(byte)) continue;
                AppendPrintable(value.text, value.maxLength, byte);
            }
        }
    }

    std::string shown = value.masked ? std::string(value.text.size(), '*') : value.text;
    const std::string_view tail = VisibleTail(shown, bounds.width - 22, 2);
    // The tail is a view into shown, so only its size is used here; after the erase the view must
    // not be read.
    shown.erase(0, shown.size() - tail.size());
    // The cursor is on for half a second and off for the next. Added after trimming, it never
    // shifts the text; it uses the space left free at the right edge.
    if (focused && static_cast<long long>(std::floor(GetTime() * 2)) % 2 == 0) shown += '_';
    DrawDotText(shown, Vector2{bounds.x + 8, bounds.y + (bounds.height - 14) / 2}, 2, ColorText);

    return focused && IsKeyPressed(KEY_ENTER);
}

bool Button(Rectangle bounds, std::string_view label, bool enabled, float scale, Color colour) {
    // A disabled button never counts as hovered, which also keeps it dim, leaves the hot flag
    // alone and makes the result false.
    const bool hovered = enabled && MouseOver(bounds);
    const Color drawn = hovered ? ColorGood : enabled ? colour : ColorDim;
    if (hovered) {
        MarkHot();
        FillRect(bounds, Color{255, 255, 255, 18});
    }
    DrawDotRect(bounds, 4, 1.2f, drawn);
    DrawDotTextCentered(label, Vector2{bounds.x + bounds.width / 2, bounds.y + bounds.height / 2}, scale, drawn);
    return Clicked(hovered);
}

bool LinkButton(float cx, float cy, std::string_view label) {
    const float tw = MeasureDotText(label, 1.6f);
    // The clickable area follows the label's measured width, with 6 pixels to spare on either
    // side.
    const bool hovered = MouseOver(Rectangle{cx - tw / 2 - 6, cy - 9, tw + 12, 18});
    if (hovered) MarkHot();
    DrawDotTextCentered(label, Vector2{cx, cy}, 1.6f, hovered ? ColorGood : ColorDim);
    return Clicked(hovered);
}

void CheckBox(float x, float y, std::string_view label, bool& checked) {
    const float lw = MeasureDotText(label, 1.6f);
    const bool hovered = MouseOver(Rectangle{x, y, lw + 26, 20});
    if (hovered) MarkHot();
    const Color colour = hovered ? ColorText : ColorDim;
    DrawDotRect(Rectangle{x, y + 2, 16, 16}, 3, 1, colour);
    if (checked) DrawRectangle(static_cast<int>(x + 4), static_cast<int>(y + 6), 8, 8, ColorGood);
    DrawDotText(label, Vector2{x + 26, y + 4}, 1.6f, colour);
    // Toggled after drawing, so the new state is first seen in the next frame.
    if (Clicked(hovered)) checked = !checked;
}

void ProgressBar(Rectangle bounds, float fraction) {
    DrawDotRect(bounds, 4, 1, ColorDim);
    // Far more cells than any window holds; keeps the conversion to int defined.
    const float cellCount = std::floor((bounds.width - 8) / 6);
    // A bar 200 wide has (200 - 8) / 6 = 32 cells, and a fraction of 0.5 fills 16. A bar too
    // narrow for one cell gets none.
    const int cells = cellCount > 0 ? static_cast<int>(std::min(cellCount, 100000.0f)) : 0;
    // std::clamp would let NaN through, and converting that to int is undefined.
    const float clamped = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
    const int filled = static_cast<int>(std::round(clamped * static_cast<float>(cells)));
    for (int i = 0; i < filled; ++i) {
        DrawRectangle(static_cast<int>(bounds.x + 5 + 6 * i), static_cast<int>(bounds.y + 4), 3, 4, ColorGood);
    }
}

// The caller owns the scroll position; it is corrected in place on every call, so it stays valid
// when the text gets shorter.
bool ScrollTextBox(Rectangle bounds, std::string_view text, float& scroll, float scale) {
    const float x = bounds.x, y = bounds.y, w = bounds.width, h = bounds.height;
    FillRect(bounds, ColorFieldFill);
    DrawDotRect(bounds, 3, 1, ColorDim);

    const float wrapWidth = w - 28;
    // The reference points into the wrap cache, so no other wrapping call may come between here
    // and the drawing below.
    const WrappedDotText& wrapped = WrapDotTextCached(text, wrapWidth, scale);
    const float contentHeight = static_cast<float>(wrapped.lines) * DotLineHeight(scale);
    const float visibleHeight = h - 16;
    // With 10-cell glyphs at scale 1.5 a line takes 18 pixels: 50 lines make 900, a box 216 high
    // shows 200, and the scroll ends at 700.
    const float maxScroll = std::max(contentHeight - visibleHeight, 0.0f);

    if (MouseOver(bounds)) {
        scroll -= GetMouseWheelMove() * 40;
        MarkHot();
    }
    // NaN fails both comparisons below and would otherwise stay in the caller's variable for good.
    if (std::isnan(scroll)) scroll = 0;
    if (scroll > maxScroll) {
        scroll = maxScroll;
    } else if (scroll < 0) {
        scroll = 0;
    }

    // Clipping works in window pixels, the widgets in page pixels. Lines wholly outside the
    // clip are not drawn at all, so a long document costs only what is visible.
    BeginScissorMode(static_cast<int>(x + 2), static_cast<int>(y + 2 + context.ContentOffsetY), static_cast<int>(w - 4),
                     static_cast<int>(h - 4));
    // The clip rectangle is the scissor area without the page offset; change the two together, or
    // visible lines may be skipped.
    DrawDotTextClipped(wrapped.text, Vector2{x + 10, y + 8 - scroll}, scale, ColorText,
                       Rectangle{x + 2, y + 2, w - 4, h - 4});
    EndScissorMode();

    if (maxScroll > 0) {
        // In the same example the thumb is 216 x 200 / 900 = 48 long and travels 168, so a scroll
        // of 350 puts it 84 down. The minimum of 20 keeps it visible for very long texts.
        const float thumbLength = std::max(h * visibleHeight / contentHeight, 20.0f);
        const float thumbTop = y + (scroll / maxScroll) * (h - thumbLength);
        for (float dotY = thumbTop + 3; dotY < thumbTop + thumbLength - 3; dotY += 4) {
            DrawRectangle(static_cast<int>(x + w - 8), static_cast<int>(dotY), 3, 3, ColorDim);
        }
    }
    // True within 2 pixels of the end, and at once when the whole text fits, since both values are
    // then 0.
    return scroll >= maxScroll - 2;
}

// Kind 0 draws a row of three squares and kind 1 a cross; other kinds get only the background, but
// still report clicks.
bool TitleBarButton(Rectangle bounds, int kind) {
    const bool hovered = MouseOver(bounds);
    if (hovered) MarkHot();
    const bool close = kind == 1;
    Color background{24, 24, 24, 255};
    if (hovered) background = close ? Color{96, 34, 34, 255} : Color{62, 62, 62, 255};
    DrawRectangleRounded(bounds, 0.3f, 6, background);

    const float cx = std::round(bounds.x + bounds.width / 2);
    const float cy = std::round(bounds.y + bounds.height / 2);
    if (kind == 0) {
        const Color colour = hovered ? Color{140, 195, 255, 255} : Color{70, 150, 255, 255};
        for (int i = -1; i <= 1; ++i) DrawRectangleV(Vector2{cx + 4.0f * i - 1.5f, cy - 1.5f}, Vector2{3, 3}, colour);
    } else if (close) {
        const Color colour = hovered ? Color{255, 140, 140, 255} : Color{235, 64, 64, 255};
        // Both diagonals share the middle square at i = 0.
        for (int i = -2; i <= 2; ++i) {
            DrawRectangleV(Vector2{cx + 3.0f * i - 1.25f, cy + 3.0f * i - 1.25f}, Vector2{2.5f, 2.5f}, colour);
            DrawRectangleV(Vector2{cx + 3.0f * i - 1.25f, cy - 3.0f * i - 1.25f}, Vector2{2.5f, 2.5f}, colour);
        }
    }
    return Clicked(hovered);
}
