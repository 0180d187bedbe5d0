// The logo: the initial V lit on a 4 x 4 grid of squares inside a dark rounded tile. The header
// banner draws it, and the Windows icon is made from the same shapes and colours.
#pragma once

#include "raylib.h"

inline constexpr Color LogoTileFill{4, 4, 4, 255};
inline constexpr Color LogoTileEdge{40, 74, 90, 255};
inline constexpr Color LogoSquareOn{245, 245, 245, 255};
inline constexpr Color LogoSquareOff{62, 62, 62, 255};

// The tile's corners as DrawRectangleRounded takes them: the radius is this share of half the side.
inline constexpr float LogoRoundness = 0.32f;
// In the banner's pixels, where the tile is about LogoBannerSide wide: the edge's width and the
// gap from the tile's edge to the grid of squares.
inline constexpr float LogoBannerSide = 71;
inline constexpr float LogoEdgeWidth = 2;
inline constexpr float LogoInset = 6;
// A square's side as a share of the grid's pitch.
inline constexpr float LogoSquareShare = 0.42f;

// The lit squares, which make the V: row j (0 at the top), column k (0 at the left).
constexpr bool LogoSquareLit(int j, int k) { return j < 2 ? (k == 0 || k == 3) : (k == 1 || k == 2); }
