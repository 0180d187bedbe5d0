// Draws the launcher's icon from the logo (ui/logo.h) and writes it as a Windows .ico file with
// images of 16, 24, 32, 48, 64 and 256 pixels. Run on the build machine by the Windows build:
//   make_icon OUTPUT.ico
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"
#include "ui/logo.h"

namespace {

constexpr int Sizes[] = {16, 24, 32, 48, 64, 256};

struct Rgba {
    float r = 0, g = 0, b = 0, a = 0;  // premultiplied while summing
};

// The logo at one size, in pixels of that size. Small icons put the edge and the squares on
// whole pixels, so that they stay sharp instead of blurring into grey.
struct LogoShape {
    float left, side, radius, edge;
    float squareX[4], squareY[4], square;

    explicit LogoShape(int size) {
        const float margin = std::floor(size / 32.0f);
        left = margin;
        side = size - 2 * margin;
        radius = LogoRoundness * side / 2;
        const float scale = side / LogoBannerSide;
        edge = LogoEdgeWidth * scale;
        float inset = LogoInset * scale;
        float pitch = (side - 2 * inset) / 4;
        square = LogoSquareShare * pitch;
        const bool snap = size <= 64;
        if (snap) {
            edge = std::max(1.0f, std::round(edge));
            inset = std::max(edge + 1, std::round(inset));
            pitch = std::floor((side - 2 * inset) / 4);
            square = std::max(2.0f, std::round(LogoSquareShare * pitch * 1.25f));
        }
        const float grid = left + (side - 4 * pitch) / 2;
        for (int i = 0; i < 4; ++i) {
            float at = grid + (i + 0.5f) * pitch - square / 2;
            if (snap) at = std::round(at);
            squareX[i] = squareY[i] = at;
        }
    }

    // How far the point lies inside the rounded tile (negative outside).
    float inside(float x, float y) const {
        const float centre = left + side / 2, straight = side / 2 - radius;
        const float qx = std::fabs(x - centre) - straight, qy = std::fabs(y - centre) - straight;
        const float outX = std::max(qx, 0.0f), outY = std::max(qy, 0.0f);
        return radius - std::sqrt(outX * outX + outY * outY) - std::min(std::max(qx, qy), 0.0f);
    }

    Color colourAt(float x, float y) const {
        const float depth = inside(x, y);
        if (depth < 0) return Color{0, 0, 0, 0};
        if (depth < edge) return LogoTileEdge;
        for (int j = 0; j < 4; ++j) {
            for (int k = 0; k < 4; ++k) {
                if (x >= squareX[k] && x < squareX[k] + square && y >= squareY[j] && y < squareY[j] + square) {
                    return LogoSquareLit(j, k) ? LogoSquareOn : LogoSquareOff;
                }
            }
        }
        return LogoTileFill;
    }
};

// Straight (not premultiplied) RGBA rows, top row first, each pixel the mean of 8 x 8 samples.
std::vector<uint8_t> DrawLogo(int size) {
    const LogoShape shape(size);
    constexpr int Samples = 8;
    std::vector<uint8_t> pixels(static_cast<size_t>(size) * size * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            Rgba sum;
            for (int sy = 0; sy < Samples; ++sy) {
                for (int sx = 0; sx < Samples; ++sx) {
                    const Color c = shape.colourAt(x + (sx + 0.5f) / Samples, y + (sy + 0.5f) / Samples);
                    const float a = c.a / 255.0f;
                    sum.r += c.r * a, sum.g += c.g * a, sum.b += c.b * a, sum.a += a;
                }
            }
            uint8_t* p = &pixels[(static_cast<size_t>(y) * size + x) * 4];
            if (sum.a > 0) {
                p[0] = static_cast<uint8_t>(std::lround(sum.r / sum.a));
                p[1] = static_cast<uint8_t>(std::lround(sum.g / sum.a));
                p[2] = static_cast<uint8_t>(std::lround(sum.b / sum.a));
            }
            p[3] = static_cast<uint8_t>(std::lround(255 * sum.a / (Samples * Samples)));
        }
    }
    return pixels;
}

void Put16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xff), out += static_cast<char>(v >> 8 & 0xff);
}
void Put32(std::string& out, uint32_t v) { Put16(out, v & 0xffff), Put16(out, v >> 16); }

// An icon image as Windows has always read it: a 32-bit bitmap, rows bottom up in BGRA, then
// the one-bit mask of transparent pixels.
std::string BitmapImage(const std::vector<uint8_t>& rgba, int size) {
    std::string out;
    const int maskRow = (size + 31) / 32 * 4;
    Put32(out, 40);
    Put32(out, size);
    Put32(out, 2 * size);  // the colours and the mask, one above the other
    Put16(out, 1);
    Put16(out, 32);
    Put32(out, 0);
    Put32(out, size * size * 4 + maskRow * size);
    for (int i = 0; i < 4; ++i) Put32(out, 0);
    for (int y = size - 1; y >= 0; --y) {
        for (int x = 0; x < size; ++x) {
            const uint8_t* p = &rgba[(static_cast<size_t>(y) * size + x) * 4];
            out += static_cast<char>(p[2]), out += static_cast<char>(p[1]);
            out += static_cast<char>(p[0]), out += static_cast<char>(p[3]);
        }
    }
    for (int y = size - 1; y >= 0; --y) {
        std::string row(maskRow, '\0');
        for (int x = 0; x < size; ++x) {
            if (rgba[(static_cast<size_t>(y) * size + x) * 4 + 3] == 0)
                row[x / 8] |= static_cast<char>(0x80 >> (x % 8));
        }
        out += row;
    }
    return out;
}

// The 256-pixel image as PNG, which Windows reads at that size and which keeps it small.
std::string PngImage(const std::vector<uint8_t>& rgba, int size) {
    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(rgba.data(), size * 4, size, size, 4, &length);
    if (png == nullptr) return "";
    std::string out(reinterpret_cast<char*>(png), static_cast<size_t>(length));
    STBIW_FREE(png);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icon OUTPUT.ico\n");
        return 2;
    }
    std::vector<std::string> images;
    for (int size : Sizes) {
        const std::vector<uint8_t> rgba = DrawLogo(size);
        images.push_back(size == 256 ? PngImage(rgba, size) : BitmapImage(rgba, size));
        if (images.back().empty()) {
            std::fprintf(stderr, "make_icon: couldn't encode the %d-pixel image\n", size);
            return 1;
        }
    }
    std::string ico;
    Put16(ico, 0);
    Put16(ico, 1);  // an icon, not a cursor
    Put16(ico, static_cast<unsigned>(images.size()));
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const int size = Sizes[i];
        ico += static_cast<char>(size == 256 ? 0 : size);  // 0 stands for 256
        ico += static_cast<char>(size == 256 ? 0 : size);
        ico += '\0';
        ico += '\0';
        Put16(ico, 1);
        Put16(ico, 32);
        Put32(ico, static_cast<uint32_t>(images[i].size()));
        Put32(ico, offset);
        offset += static_cast<uint32_t>(images[i].size());
    }
    for (const std::string& image : images) ico += image;
    const std::string part = std::string(argv[1]) + ".part";
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(ico.data(), static_cast<std::streamsize>(ico.size()));
    out.close();
    if (!out || std::rename(part.c_str(), argv[1]) != 0) {
        std::fprintf(stderr, "make_icon: couldn't write %s\n", argv[1]);
        std::remove(part.c_str());
        return 1;
    }
    return 0;
}
