// The wrap cache behind the wrapped drawing and the scroll box: a text shown every frame is
// wrapped again only when the text, the width, the scale or the font changes.
#pragma once

#include <string>
#include <string_view>

// A wrapped text and its number of lines.
struct WrappedDotText {
    std::string text;
    int lines = 1;
};

// WrapDotText's result for these arguments, remembered for the last few distinct calls. The
// reference stays valid until the next call.
const WrappedDotText& WrapDotTextCached(std::string_view text, float maxWidth, float scale);
