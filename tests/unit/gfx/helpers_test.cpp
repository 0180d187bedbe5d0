// Helpers of the raylib subset without a display: TextFormat's rotating buffers, PNG export
// and its extension rule, pixel access, and the file and folder queries.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "gfx/gfx_internal.h"
#include "gfx/raylib.h"
#include "tests/support/temp_folder.h"

namespace {

// Exercises the gfx helpers through their public calls and compares the results with fixed values.
// Images come from SolidImage or a local array, and files go into a TempFolder made for each test
// that writes any. Most checks pin edge cases: reused buffers, cut text, odd file names,
// coordinates just outside an image, and null or empty paths. The log level outlives a single
// call, so the test that changes it sets it again at its end.
TEST(TextFormat, RotatesFourBuffers) {
    const char* a = TextFormat("%d", 1);
    const char* b = TextFormat("%s-%d", "x", 2);
    // 3.25 is exact in binary, so the tie rounds to the even digit and gives 3.2.
    const char* c = TextFormat("%.1f", 3.25);
    const char* d = TextFormat("plain");
    EXPECT_STREQ(a, "1");
    EXPECT_STREQ(b, "x-2");
    EXPECT_STREQ(c, "3.2");
    EXPECT_STREQ(d, "plain");
    const char* e = TextFormat("%d", 5);
    EXPECT_EQ(e, a);  // the fifth call reuses the first buffer
    EXPECT_STREQ(a, "5");
    EXPECT_STREQ(b, "x-2");
}

TEST(TextFormat, MarksACutResult) {
    std::string big(2000, 'z');
    const char* out = TextFormat("%s", big.c_str());
    // The 2000 characters are cut to 1020 letters plus three dots, 1023 in all before the
    // terminator.
    ASSERT_EQ(std::strlen(out), 1023u);
    EXPECT_EQ(std::string(out + 1020), "...");
}

// The caller owns the pixels and releases them with UnloadImage, which is why they come from
// malloc.
Image SolidImage(int w, int h, Color c) {
    Image img{};
    auto* p = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(w) * h * 4));
    // Copying a Color whole relies on its being four bytes in r, g, b, a order, the same as the
    // pixel format set below.
    for (int i = 0; i < w * h; ++i) std::memcpy(p + i * 4, &c, 4);
    img.data = p;
    img.width = w;
    img.height = h;
    img.mipmaps = 1;
    img.format = PIXELFORMAT_UNCOMPRESSED_R8G8B8A8;
    return img;
}

TEST(ExportImage, WritesPngOnlyWhateverTheCase) {
    TempFolder temp("gfx-export");
    const std::filesystem::path& dir = temp.root;
    Image img = SolidImage(4, 3, {10, 20, 30, 255});
    struct Case {
        const char* name;
        bool written;
    };
    // The name must end in ".png", in upper or lower case. "png" has no dot and is refused, while
    // ".png" is nothing but the extension and is accepted.
    const Case cases[] = {{"a.png", true}, {"b.PNG", true},      {"c.PnG", true}, {"d.bmp", false}, {"e.jpg", false},
                          {"png", false},  {"f.png.txt", false}, {"g.pn", false}, {".png", true},   {"h.tga", false}};
    for (const Case& c : cases) {
        std::string path = (dir / c.name).string();
        EXPECT_EQ(ExportImage(img, path.c_str()), c.written) << c.name;
        // A refused export must also leave no file behind.
        EXPECT_EQ(std::filesystem::exists(path), c.written) << c.name;
    }
    // A PNG file starts with its signature.
    std::FILE* f = std::fopen((dir / "a.png").string().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char sig[8] = {};
    ASSERT_EQ(std::fread(sig, 1, 8, f), 8u);
    std::fclose(f);
    // The signature holds a CR LF pair, so the file is opened in binary mode to keep both bytes
    // unchanged.
    EXPECT_EQ(std::memcmp(sig, "\x89PNG\r\n\x1a\n", 8), 0);
    // A folder that does not exist is a failure, not a crash.
    EXPECT_FALSE(ExportImage(img, (dir / "missing" / "x.png").string().c_str()));
    // An image with no data is refused even though the name is valid.
    EXPECT_FALSE(ExportImage(Image{}, (dir / "empty.png").string().c_str()));
    UnloadImage(img);
}

TEST(GetImageColor, DecodesFormatsAndIsBlankOutside) {
    Image img = SolidImage(2, 2, {1, 2, 3, 4});
    Color c = GetImageColor(img, 1, 1);
    EXPECT_EQ(c.r, 1);
    EXPECT_EQ(c.g, 2);
    EXPECT_EQ(c.b, 3);
    EXPECT_EQ(c.a, 4);
    // Valid coordinates are 0 and 1, so each point lies one step past a different edge.
    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {2, 0}, {0, 2}}) {
        Color o = GetImageColor(img, x, y);
        // The OR is zero only if all four channels are, so the blank colour is fully transparent
        // too.
        EXPECT_EQ(o.r | o.g | o.b | o.a, 0);
    }
    UnloadImage(img);
    unsigned char ga[2] = {200, 77};
    // This image borrows the local array, so it must not go to UnloadImage.
    Image gray{ga, 1, 1, 1, PIXELFORMAT_UNCOMPRESSED_GRAY_ALPHA};
    Color g = GetImageColor(gray, 0, 0);
    EXPECT_EQ(g.r, 200);
    EXPECT_EQ(g.b, 200);
    EXPECT_EQ(g.a, 77);
}

TEST(TraceLog, DropsMessagesBelowTheLevel) {
    ::testing::internal::CaptureStderr();
    SetTraceLogLevel(LOG_WARNING);
    GfxLog(LOG_INFO, "window %d opened", 1);
    // A message exactly at the current level still gets through.
    GfxLog(LOG_WARNING, "texture %u cannot be read back", 7u);
    GfxLog(LOG_ERROR, "broken");
    SetTraceLogLevel(LOG_ERROR);
    Image none = LoadImageFromTexture(Texture2D{});  // a warning, below the level now
    EXPECT_EQ(none.data, nullptr);
    // LOG_NONE silences even LOG_FATAL.
    SetTraceLogLevel(LOG_NONE);
    GfxLog(LOG_FATAL, "silenced");
    SetTraceLogLevel(LOG_INFO);
    // Comparing the whole output also proves that the dropped messages left no trace, not even an
    // empty line.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "WARNING: texture 7 cannot be read back\nERROR: broken\n");
}

TEST(Files, ExistsAndDirectoryExists) {
    TempFolder temp("gfx-files");
    const std::filesystem::path& dir = temp.root;
    std::string file = (dir / "f.txt").string();
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(FileExists(file.c_str()));
    // A folder counts as existing here; DirectoryExists is the call that tells the two apart.
    EXPECT_TRUE(FileExists(dir.string().c_str()));
    EXPECT_FALSE(FileExists((dir / "nope").string().c_str()));
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(FileExists(nullptr));
    EXPECT_TRUE(DirectoryExists(dir.string().c_str()));
    EXPECT_FALSE(DirectoryExists(file.c_str()));
    EXPECT_FALSE(DirectoryExists((dir / "nope").string().c_str()));
}

TEST(Files, ApplicationDirectoryIsTheExecutablesFolder) {
    std::string dir = GetApplicationDirectory();
    ASSERT_FALSE(dir.empty());
    // The trailing separator lets callers append a file name directly, as the next lines do.
    EXPECT_EQ(dir.back(), static_cast<char>(std::filesystem::path::preferred_separator));
    EXPECT_TRUE(std::filesystem::exists(dir + "gfx_test" + VANTOR_EXE_SUFFIX)) << dir;
    // equivalent() asks whether both paths reach the same file, so different spellings or links
    // don't matter.
    EXPECT_TRUE(std::filesystem::equivalent(dir + "gfx_test" + VANTOR_EXE_SUFFIX,
                                            std::string(VANTOR_BIN_DIR) + "/gfx_test" + VANTOR_EXE_SUFFIX))
        << dir;
}

}  // namespace
