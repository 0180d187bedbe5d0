// Images (texture and screen read-back, pixel access, PNG export) and the small file and text
// helpers of the raylib subset: TextFormat, FileExists, DirectoryExists, GetApplicationDirectory.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "gfx/gfx_internal.h"
#include "platform/files.h"
#include "platform/process.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

// Zero marks a format this code cannot handle, and callers must test for it before sizing or
// indexing pixels. Each channel is one byte, so the result is also the channel count that
// ExportImage hands to the PNG writer.
int BytesPerPixel(int format) {
    switch (format) {
    case PIXELFORMAT_UNCOMPRESSED_GRAYSCALE: return 1;
    case PIXELFORMAT_UNCOMPRESSED_GRAY_ALPHA: return 2;
    case PIXELFORMAT_UNCOMPRESSED_R8G8B8: return 3;
    case PIXELFORMAT_UNCOMPRESSED_R8G8B8A8: return 4;
    default: return 0;
    }
}

// The length test keeps the pointer to the last four characters inside the string. OR with 0x20
// folds ASCII capitals, so 'P' (0x50) becomes 'p' (0x70) and "shot.PNG" passes.
bool EndsWithPng(const char* name) {
    size_t n = std::strlen(name);
    if (n < 4) return false;
    const char* ext = name + n - 4;
    return ext[0] == '.' && (ext[1] | 0x20) == 'p' && (ext[2] | 0x20) == 'n' && (ext[3] | 0x20) == 'g';
}

}  // namespace

// Every failure returns a zeroed Image, so callers test data for null. On success the caller owns
// the pixels and releases them with UnloadImage.
Image LoadImageFromTexture(Texture2D texture) {
    Image image{};
    int bpp = BytesPerPixel(texture.format);
    if (bpp == 0 || texture.width <= 0 || texture.height <= 0) {
        GfxLog(LOG_WARNING, "GFX: texture %u cannot be read back", texture.id);
        return image;
    }
    // The cast comes first so that the whole product is computed in size_t rather than int.
    size_t size = static_cast<size_t>(texture.width) * texture.height * bpp;
    auto* pixels = static_cast<unsigned char*>(std::malloc(size));
    if (!pixels) return image;
    const GfxFontData& font = GfxFont();
    // The size and format must match as well as the id, because the copy below takes its byte
    // count from the texture's own fields and must not run past the atlas.
    bool isFont = texture.id == GfxFontTextureId() && texture.width == font.atlasWidth &&
                  texture.height == font.atlasHeight && texture.format == PIXELFORMAT_UNCOMPRESSED_GRAY_ALPHA;
    bool ok = false;
    if (Gfx().mode == GfxMode::Window && texture.id != 0) {
        ok = GfxReadTexture(texture, pixels);
    } else if (isFont) {
        // No GL context: the font's texture is its CPU-side atlas.
        std::memcpy(pixels, font.atlas.data(), size);
        ok = true;
    }
    if (!ok) {
        GfxLog(LOG_WARNING, "GFX: texture %u cannot be read back", texture.id);
        std::free(pixels);
        return image;
    }
    image.data = pixels;
    image.width = texture.width;
    image.height = texture.height;
    image.mipmaps = 1;
    image.format = texture.format;
    return image;
}

Color GetImageColor(Image image, int x, int y) {
    if (!image.data || x < 0 || y < 0 || x >= image.width || y >= image.height) return {0, 0, 0, 0};
    int bpp = BytesPerPixel(image.format);
    if (bpp == 0) return {0, 0, 0, 0};
    // Rows are packed without padding. In a gray and alpha image 10 pixels wide, pixel (3, 2)
    // starts at byte (2 * 10 + 3) * 2 = 46.
    const auto* p = static_cast<const unsigned char*>(image.data) + (static_cast<size_t>(y) * image.width + x) * bpp;
    switch (image.format) {
    case PIXELFORMAT_UNCOMPRESSED_GRAYSCALE: return {p[0], p[0], p[0], 255};
    case PIXELFORMAT_UNCOMPRESSED_GRAY_ALPHA: return {p[0], p[0], p[0], p[1]};
    case PIXELFORMAT_UNCOMPRESSED_R8G8B8: return {p[0], p[1], p[2], 255};
    // Only R8G8B8A8 gets here, since a format of unknown size has already returned.
    default: return {p[0], p[1], p[2], p[3]};
    }
}

// Pairs with the malloc and calloc in the loaders; an Image without data is fine, as free ignores
// null.
void UnloadImage(Image image) { std::free(image.data); }

Image LoadImageFromScreen(void) {
    GfxState& g = Gfx();
    Image image{};
    // The window's own pixels: the page's size times the display scale.
    int w = g.screenWidth, h = g.screenHeight;
    if (g.mode == GfxMode::Window) {
        w = GfxFramebufferWidth();
        h = GfxFramebufferHeight();
    }
    if (g.mode == GfxMode::None || w <= 0 || h <= 0) return image;
    size_t row = static_cast<size_t>(w) * 4;
    // Zeroed memory makes the picture black when no pixels are read into it.
    auto* pixels = static_cast<unsigned char*>(std::calloc(row * h, 1));
    if (!pixels) return image;
    if (g.mode == GfxMode::Window) {
        std::vector<unsigned char> bottomUp(row * h);
        if (GfxReadScreen(bottomUp.data(), w, h)) {
            // The GL returns the bottom row first while an Image starts at the top: with h = 3,
            // row 0 is copied from row 2.
            for (int y = 0; y < h; ++y) std::memcpy(pixels + row * y, bottomUp.data() + row * (h - 1 - y), row);
        }
    }
    // A recording has no pixels: its screen reads back black.
    for (size_t i = 3; i < row * h; i += 4) pixels[i] = 255;
    image.data = pixels;
    image.width = w;
    image.height = h;
    image.mipmaps = 1;
    image.format = PIXELFORMAT_UNCOMPRESSED_R8G8B8A8;
    return image;
}

bool ExportImage(Image image, const char* fileName) {
    if (!fileName || !image.data || image.width <= 0 || image.height <= 0) return false;
    if (!EndsWithPng(fileName)) {
        GfxLog(LOG_WARNING, "GFX: \"%s\" not written: only .png images can be exported", fileName);
        return false;
    }
    int bpp = BytesPerPixel(image.format);
    if (bpp == 0) return false;
    // Written through the platform's path, so a UTF-8 name reaches Windows as the name it is.
    std::ofstream out(NativePath(fileName), std::ios::binary | std::ios::trunc);
    // Captures nothing, so it converts to the plain function pointer stb expects; the stream
    // travels through context instead.
    auto write = [](void* context, void* data, int size) {
        static_cast<std::ofstream*>(context)->write(static_cast<const char*>(data), size);
    };
    // A stream that failed to open skips the encoding. The last argument is the row stride in
    // bytes.
    int ok = out && stbi_write_png_to_func(write, &out, image.width, image.height, bpp, image.data, image.width * bpp);
    // Closing flushes buffered bytes, so a late write error shows up only after this and the state
    // must be tested afterwards.
    out.close();
    ok = ok && !out.fail();
    if (!ok) GfxLog(LOG_WARNING, "GFX: \"%s\" could not be written", fileName);
    return ok != 0;
}

// ---- text and files ----

const char* TextFormat(const char* text, ...) {
    constexpr int kBuffers = 4;
    constexpr int kLength = 1024;
    // A result survives the next three calls; the fourth reuses its buffer.
    static char buffers[kBuffers][kLength];
    static int next = 0;
    char* buffer = buffers[next];
    next = (next + 1) % kBuffers;
    buffer[0] = '\0';
    if (!text) return buffer;
    va_list args;
    va_start(args, text);
    // Returns the length the full text needs, without the terminator. At 1024 the text is already
    // cut, as only 1023 characters fit; 1020 of them are then kept before the dots.
    int needed = std::vsnprintf(buffer, kLength, text, args);
    va_end(args);
    // A cut result ends in "..." so it cannot pass for the whole text.
    if (needed >= kLength) std::memcpy(buffer + kLength - 4, "...", 4);
    return buffer;
}

bool FileExists(const char* fileName) {
    if (!fileName || !*fileName) return false;
    // Passing an error code selects the overload that reports a failed query as false instead of
    // throwing.
    std::error_code ec;
    return std::filesystem::exists(NativePath(fileName), ec);
}

bool DirectoryExists(const char* dirPath) {
    if (!dirPath || !*dirPath) return false;
    std::error_code ec;
    return std::filesystem::is_directory(NativePath(dirPath), ec);
}

const char* GetApplicationDirectory(void) {
    static char buffer[4096];
    // The executable's folder with its trailing separator, in the form the system wrote it.
    std::string dir = FolderPart(RunningExecutablePath());
    // The extra byte is the terminator: a path of 4095 characters still fits, while 4096 falls
    // back to the current directory.
    if (dir.empty() || dir.size() + 1 > sizeof(buffer)) {
        std::strcpy(buffer, "./");
        return buffer;
    }
    std::memcpy(buffer, dir.c_str(), dir.size() + 1);
    return buffer;
}
