// Word wrapping with the colour carry, wrapped drawing and height, front elision and the
// date and megabyte texts.
#include "ui/text_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/local_time.h"
#include "ui/text_helpers_internal.h"
#include "ui/theme.h"
#include "ui/theme_internal.h"

namespace {

// The last colour code in the word, or the carry unchanged when it has none. Only codes the
// drawing recognises are carried: repeating an unknown group would print it again.
void UpdateColourCarry(std::string_view word, std::string& carry) {
    Color unused{};
    for (std::size_t i = 0; i + 2 < word.size(); ++i) {
        if (word[i] == '{' && ParseColorCode(word.substr(i), unused, unused)) carry.assign(word.substr(i, 3));
    }
}

// Lines a wrapped text takes: one more than its line breaks.
int CountLines(std::string_view text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1; }

constexpr std::size_t WrapCacheSize = 4;

struct WrapCacheEntry {
    std::string text;
    float maxWidth = 0;
    float scale = 0;
    unsigned fontGeneration = 0;
    bool used = false;
    unsigned long long lastUse = 0;
    WrappedDotText wrapped;
};

WrapCacheEntry wrapCache[WrapCacheSize];
unsigned long long wrapUseCounter = 0;

}  // namespace

std::string WrapDotText(std::string_view text, float maxWidth, float scale) {
    std::string result;
    std::string line;
    std::string carry;
    int lineCells = 0;
    const int spaceCells = DotTextLineCells(" ");
    result.reserve(text.size() + text.size() / 16);

    // Widths are compared in whole cells, exactly as MeasureDotText measures the candidate
    // line: a word never contains a space or a line break, so no colour code spans the joins.
    auto placeWord = [&](std::string_view word) {
        if (word.empty()) return;
        int wordCells = DotTextLineCells(word);
        // A word wider than a whole line (a long path, a name without spaces) would run past
        // the edge and be lost there: it is broken where a line is full, each piece on its own
        // line. Words holding colour codes stay whole, so no code is cut in two.
        if (CellsToWidth(wordCells, scale) > maxWidth && word.find('{') == std::string_view::npos) {
            std::size_t taken = 0;
            while (taken < word.size()) {
                std::size_t end = taken + 1;
                int cells = DotTextLineCells(word.substr(taken, 1));
                while (end < word.size()) {
                    const int next = cells + DotTextLineCells(word.substr(end, 1));
                    if (CellsToWidth(next, scale) > maxWidth) break;
                    cells = next;
                    ++end;
                }
                if (!line.empty()) {
                    result += line;
                    result += '\n';
                }
                line = carry;
                line.append(word.substr(taken, end - taken));
                lineCells = DotTextLineCells(carry) + cells;
                taken = end;
            }
            return;
        }
        if (line.empty()) {
            line.assign(word);
            lineCells = wordCells;
        } else {
            const int candidate = lineCells + spaceCells + wordCells;
            if (CellsToWidth(candidate, scale) <= maxWidth) {
                line += ' ';
                line += word;
                lineCells = candidate;
            } else {
                result += line;
                result += '\n';
                line = carry;
                line += word;
                lineCells = DotTextLineCells(carry) + wordCells;
            }
        }
        UpdateColourCarry(word, carry);
    };

    std::size_t wordStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char byte = text[i];
        if (byte != ' ' && byte != '\n') continue;
        placeWord(text.substr(wordStart, i - wordStart));
        wordStart = i + 1;
        if (byte == '\n') {
            result += line;
            result += '\n';
            line.clear();
            lineCells = 0;
        }
    }
    placeWord(text.substr(wordStart));
    result += line;
    return result;
}

const WrappedDotText& WrapDotTextCached(std::string_view text, float maxWidth, float scale) {
    ++wrapUseCounter;
    WrapCacheEntry* victim = nullptr;  // a free entry, else the least recently used one
    for (WrapCacheEntry& entry : wrapCache) {
        if (entry.used && entry.maxWidth == maxWidth && entry.scale == scale &&
            entry.fontGeneration == dotFontGeneration && entry.text == text) {
            entry.lastUse = wrapUseCounter;
            return entry.wrapped;
        }
        if (victim == nullptr || (victim->used && (!entry.used || entry.lastUse < victim->lastUse))) victim = &entry;
    }
    WrapCacheEntry& entry = *victim;
    entry.used = true;
    entry.text.assign(text);
    entry.maxWidth = maxWidth;
    entry.scale = scale;
    entry.fontGeneration = dotFontGeneration;
    entry.lastUse = wrapUseCounter;
    entry.wrapped.text = WrapDotText(text, maxWidth, scale);
    entry.wrapped.lines = CountLines(entry.wrapped.text);
    return entry.wrapped;
}

float DrawWrappedDotText(std::string_view text, Vector2 topLeft, float maxWidth, float scale, Color colour) {
    const WrappedDotText& wrapped = WrapDotTextCached(text, maxWidth, scale);
    DrawDotText(wrapped.text, topLeft, scale, colour);
    return static_cast<float>(wrapped.lines) * DotLineHeight(scale);
}

float MeasureWrappedDotTextHeight(std::string_view text, float maxWidth, float scale) {
    return static_cast<float>(WrapDotTextCached(text, maxWidth, scale).lines) * DotLineHeight(scale);
}

std::string ElideFront(std::string_view text, float maxWidth, float scale) {
    if (MeasureDotText(text, scale) <= maxWidth) return std::string(text);
    std::string_view tail = text;
    if (tail.find('{') == std::string_view::npos && tail.find('\n') == std::string_view::npos) {
        // Without colour codes or line breaks every byte adds its own cells, so the width can
        // be kept as a running count instead of measuring each shorter candidate again.
        int cells = DotTextLineCells("...") + DotTextLineCells(tail);
        while (tail.size() >= 5 && CellsToWidth(cells, scale) > maxWidth) {
            cells -= DotTextLineCells(tail.substr(0, 1));
            tail.remove_prefix(1);
        }
    } else {
        std::string candidate;
        while (tail.size() >= 5) {
            candidate.assign("...").append(tail);
            if (MeasureDotText(candidate, scale) <= maxWidth) break;
            tail.remove_prefix(1);
        }
    }
    std::string result("...");
    result += tail;
    return result;
}

namespace {

// The text with `removed` bytes taken out of the middle of [from, to) and "..." in their place.
std::string WithoutMiddle(std::string_view text, std::size_t from, std::size_t to, std::size_t removed) {
    const std::size_t length = to - from;
    const std::size_t keepFront = (length - removed + 1) / 2;
    const std::size_t keepBack = length - removed - keepFront;
    std::string result(text.substr(0, from + keepFront));
    result += "...";
    result.append(text.substr(to - keepBack));
    return result;
}

// The fewest bytes taken out of the middle of [from, to) that make the text fit, as a text; the
// region shrunk to nothing when even that is not enough. Narrower with every byte taken, so a
// binary search finds it.
std::string FitByMiddle(std::string_view text, std::size_t from, std::size_t to, float maxWidth, float scale) {
    std::size_t low = 1, high = to - from;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (MeasureDotText(WithoutMiddle(text, from, to, mid), scale) <= maxWidth)
            high = mid;
        else
            low = mid + 1;
    }
    return WithoutMiddle(text, from, to, low);
}

}  // namespace

std::string FitDotLine(std::string_view text, float maxWidth, float scale) {
    if (MeasureDotText(text, scale) <= maxWidth) return std::string(text);
    // The path: from the first word that holds a separator to the end of the last one, so a
    // path with spaces in its folder names ("C:\Program Files\...") counts as one.
    std::size_t pathFrom = 0, pathTo = 0;
    bool inPath = false;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        if (text.substr(start, end - start).find_first_of("/\\") != std::string_view::npos) {
            if (!inPath) pathFrom = start;
            inPath = true;
            pathTo = end;
        }
        start = end + 1;
    }
    std::string fitted(text);
    if (pathTo - pathFrom > 3) {
        // The folders give way first; the file's name is what a reader looks for.
        const std::size_t lastSeparator = text.substr(pathFrom, pathTo - pathFrom).find_last_of("/\\") + pathFrom;
        if (lastSeparator - pathFrom > 3) {
            fitted = FitByMiddle(text, pathFrom, lastSeparator, maxWidth, scale);
            if (MeasureDotText(fitted, scale) <= maxWidth) return fitted;
        }
        fitted = FitByMiddle(text, pathFrom, pathTo, maxWidth, scale);
        if (MeasureDotText(fitted, scale) <= maxWidth) return fitted;
    }
    if (fitted.size() < 2) return fitted;
    return FitByMiddle(fitted, 0, fitted.size(), maxWidth, scale);
}

std::vector<std::string> FitDotLines(std::string_view text, float maxWidth, float scale, int maxLines) {
    std::vector<std::string> lines;
    if (maxLines < 1) return lines;
    const std::string wrapped = WrapDotText(text, maxWidth, scale);
    std::size_t start = 0;
    while (start <= wrapped.size()) {
        std::size_t end = wrapped.find('\n', start);
        if (end == std::string::npos) end = wrapped.size();
        if (static_cast<int>(lines.size()) == maxLines - 1 && end < wrapped.size()) {
            // More lines than there is room for: the last one ends in "..." where the room ends.
            std::string rest = wrapped.substr(start);
            std::replace(rest.begin(), rest.end(), '\n', ' ');
            std::size_t low = 0, high = rest.size();
            while (low < high) {
                const std::size_t mid = low + (high - low + 1) / 2;
                if (MeasureDotText(rest.substr(0, mid) + "...", scale) <= maxWidth)
                    low = mid;
                else
                    high = mid - 1;
            }
            lines.push_back(rest.substr(0, low) + "...");
            return lines;
        }
        lines.push_back(FitDotLine(std::string_view(wrapped).substr(start, end - start), maxWidth, scale));
        start = end + 1;
    }
    return lines;
}

std::string FormatDateTime(int64_t secondsSince1970) {
    static constexpr const char* months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The launcher's home system converts times from 1970 to the end of the year 3000 (UTC)
    // only; the same range everywhere keeps a server's absurd ban end from reaching a
    // conversion whose year would not fit.
    constexpr int64_t EndOfYear3000 = 32535215999;
    if (secondsSince1970 < 0 || secondsSince1970 > EndOfYear3000) return std::string();
    LocalDateTime local;
    if (!ToLocalTime(secondsSince1970, local)) return std::string();
    if (local.month < 1 || local.month > 12) return std::string();
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%s %02d, %d %02d:%02d", months[local.month - 1], local.day, local.year,
                  local.hour, local.minute);
    return buffer;
}

std::string FormatSpeed(double bytesPerSecond) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.1f MB/s", std::max(bytesPerSecond, 0.0) * (1.0 / 1048576.0));
    return buffer;
}

std::string FormatTimeLeft(double seconds) {
    // Whole seconds, rounded up so the last one reads "1 s left"; a day and more reads in hours.
    const double capped = std::min(std::max(seconds, 0.0), 1e7);
    const int64_t whole = static_cast<int64_t>(std::ceil(capped));
    if (whole < 60) return std::to_string(whole) + " s left";
    const int64_t minutes = (whole + 59) / 60;
    if (minutes < 60) return std::to_string(minutes) + " min left";
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min left";
}
