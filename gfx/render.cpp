// The shape layer: every drawing call is either recorded (recording backend) or turned into
// quads in a vertex batch, drawn with one buffer upload and one draw call per flush (scissor
// change, explicit flush, end of frame or a full batch). Every shape is made of quads (a
// rectangle is one, a circle is 18 two-slice pieces of its fan), so a fixed index pattern serves
// all of them and each quad costs four vertices. A frame's flushes, clears and scissor changes
// are kept until it ends: a frame that would draw exactly the picture already on the screen is
// not drawn again, and a minimised window draws nothing.
#define GLFW_INCLUDE_NONE
#if defined(_WIN32) && !defined(APIENTRY)
// The GL header would pull in all of <windows.h> for this one word, and its names (Rectangle,
// CloseWindow, ...) collide with the drawing interface.
#define APIENTRY __stdcall
#endif
#include <GL/glcorearb.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#include "gfx/gfx_internal.h"

namespace {

constexpr double kPi = std::numbers::pi;

// OpenGL entry points, all fetched through GLFW so no platform loader is needed.
#define GFX_GL_FUNCTIONS(X)                                                              \
    X(PFNGLCLEARPROC, Clear)                                                             \
    X(PFNGLCLEARCOLORPROC, ClearColor)                                                   \
    X(PFNGLVIEWPORTPROC, Viewport)                                                       \
    X(PFNGLENABLEPROC, Enable)                                                           \
    X(PFNGLDISABLEPROC, Disable)                                                         \
    X(PFNGLBLENDFUNCPROC, BlendFunc)                                                     \
    X(PFNGLSCISSORPROC, Scissor)                                                         \
    X(PFNGLREADPIXELSPROC, ReadPixels)                                                   \
    X(PFNGLREADBUFFERPROC, ReadBuffer)                                                   \
    X(PFNGLPIXELSTOREIPROC, PixelStorei)                                                 \
    X(PFNGLGENTEXTURESPROC, GenTextures)                                                 \
    X(PFNGLDELETETEXTURESPROC, DeleteTextures)                                           \
    X(PFNGLBINDTEXTUREPROC, BindTexture)                                                 \
    X(PFNGLTEXIMAGE2DPROC, TexImage2D)                                                   \
    X(PFNGLTEXPARAMETERIPROC, TexParameteri)                                             \
    X(PFNGLGETTEXIMAGEPROC, GetTexImage)                                                 \
    X(PFNGLDRAWELEMENTSPROC, DrawElements)                                               \
    X(PFNGLGETSTRINGPROC, GetString)                                                     \
    X(PFNGLGENBUFFERSPROC, GenBuffers)                                                   \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                                             \
    X(PFNGLBINDBUFFERPROC, BindBuffer)                                                   \
    X(PFNGLBUFFERDATAPROC, BufferData)                                                   \
    X(PFNGLBUFFERSUBDATAPROC, BufferSubData)                                             \
    X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                                         \
    X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)                                   \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                                         \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)                         \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)                                 \
    X(PFNGLCREATESHADERPROC, CreateShader)                                               \
    X(PFNGLSHADERSOURCEPROC, ShaderSource)                                               \
    X(PFNGLCOMPILESHADERPROC, CompileShader)                                             \
    X(PFNGLGETSHADERIVPROC, GetShaderiv)                                                 \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                                       \
    X(PFNGLDELETESHADERPROC, DeleteShader)                                               \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram)                                             \
    X(PFNGLATTACHSHADERPROC, AttachShader)                                               \
    X(PFNGLBINDATTRIBLOCATIONPROC, BindAttribLocation)                                   \
    X(PFNGLLINKPROGRAMPROC, LinkProgram)                                                 \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                                               \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                                     \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                                             \
    X(PFNGLUSEPROGRAMPROC, UseProgram)                                                   \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                                   \
    X(PFNGLUNIFORM2FPROC, Uniform2f)                                                     \
    X(PFNGLGETINTEGERVPROC, GetIntegerv)                                                 \
    X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                                         \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                                   \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                                         \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)                           \
    X(PFNGLGENRENDERBUFFERSPROC, GenRenderbuffers)                                       \
    X(PFNGLDELETERENDERBUFFERSPROC, DeleteRenderbuffers)                                 \
    X(PFNGLBINDRENDERBUFFERPROC, BindRenderbuffer)                                       \
    X(PFNGLRENDERBUFFERSTORAGEPROC, RenderbufferStorage)                                 \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, FramebufferRenderbuffer)                         \
    X(PFNGLBLITFRAMEBUFFERPROC, BlitFramebuffer)                                         \
    X(PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC, GetFramebufferAttachmentParameteriv) \
    X(PFNGLGETERRORPROC, GetError)

struct GlApi {
#define GFX_GL_MEMBER(type, name) type name = nullptr;
    GFX_GL_FUNCTIONS(GFX_GL_MEMBER)
#undef GFX_GL_MEMBER
};

GlApi gl;

struct Vertex {
    float x, y;
    unsigned char r, g, b, a;
};

// Room for 65 536 quads (rectangles, or 3 640 circles) between flushes, about 3 MiB of vertices;
// a full batch flushes early.
constexpr int kBatchQuads = 1 << 16;
constexpr int kCircleSlices = 36;
// A frame kept for comparison holds at most this many quads (about 12 MiB of vertices); a bigger
// one is drawn as it goes, batch by batch, and is never skipped.
constexpr std::size_t kFrameLogQuads = 4 * kBatchQuads;

// Quads appended frame by frame; the storage stays from one frame to the next.
struct VertexLog {
    std::unique_ptr<Vertex[]> data;
    std::size_t capacity = 0;  // in quads
    std::size_t quads = 0;

    Vertex* Append(std::size_t n) {
        if (quads + n > capacity) {
            const std::size_t grown = std::max(quads + n, std::max<std::size_t>(2 * capacity, kBatchQuads));
            std::unique_ptr<Vertex[]> bigger(new Vertex[grown * 4]);
            if (quads > 0) std::memcpy(bigger.get(), data.get(), quads * 4 * sizeof(Vertex));
            data = std::move(bigger);
            capacity = grown;
        }
        Vertex* v = data.get() + quads * 4;
        quads += n;
        return v;
    }
};

// One thing a frame asks of the GL, in order.
struct FrameStep {
    enum class Kind : unsigned char { Clear, Draw, Scissor, NoScissor };
    Kind kind = Kind::Draw;
    std::uint32_t colour = 0;                 // Clear: r, g, b, a
    int x = 0, y = 0, width = 0, height = 0;  // Scissor, in the GL's bottom-up pixels
    std::uint32_t first = 0, quads = 0;       // Draw: quads [first, first + quads) of the frame's
    bool operator==(const FrameStep&) const = default;
};

// A frame as its steps and vertices. It starts with the scissor state it inherits, so its steps
// alone set up the GL, whatever an earlier, skipped frame left there.
struct FrameLog {
    std::vector<FrameStep> steps;
    VertexLog vertices;
    bool cleared = false;  // the whole screen was cleared: the picture owes nothing to earlier frames

    bool operator==(const FrameLog& other) const {
        return steps == other.steps && vertices.quads == other.vertices.quads &&
               (vertices.quads == 0 ||
                std::memcmp(vertices.data.get(), other.vertices.data.get(), vertices.quads * 4 * sizeof(Vertex)) == 0);
    }
};

struct Renderer {
    // The frame being drawn. While `deferring`, its steps wait for the end of the frame, except
    // those a read-back needed on the screen (`issuedSteps`). A frame too big to keep is drawn as
    // it goes; `frame.vertices` then holds only the batch not flushed yet.
    FrameLog frame;
    std::size_t batchStart = 0;  // first quad of the batch not flushed yet
    std::size_t issuedSteps = 0;
    bool deferring = true;
    // The frame last drawn and shown; `shownValid` while the screen still shows exactly it.
    FrameLog shown;
    bool shownValid = false;
    int scissorX = 0, scissorY = 0, scissorWidth = 0, scissorHeight = 0;  // GL rectangle while `scissor`
    unsigned int program = 0;
    unsigned int vao = 0;
    unsigned int vbo = 0;
    unsigned int ebo = 0;
    unsigned int fontTexture = 0;
    int framebufferWidth = 0;
    int framebufferHeight = 0;
    int samples = 0;              // of the window's back buffer; 0 when not multisampled
    unsigned int resolveFbo = 0;  // single-sample copy of a multisampled back buffer, made on first read
    unsigned int resolveColour = 0;
    bool scissor = false;
    bool ready = false;
};

Renderer renderer;

// Unit circle, computed once: DrawCircleV is the launcher's most frequent call after rectangles.
struct UnitCircle {
    float x[kCircleSlices + 1];
    float y[kCircleSlices + 1];
    UnitCircle() {
        for (int i = 0; i <= kCircleSlices; ++i) {
            double a = 2.0 * kPi * i / kCircleSlices;
            x[i] = static_cast<float>(std::cos(a));
            y[i] = static_cast<float>(std::sin(a));
        }
    }
};
const UnitCircle kUnitCircle;

const char* const kVertexShader = R"(#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec4 colour;
uniform vec2 screen;
out vec4 fragmentColour;
void main() {
    fragmentColour = colour;
    gl_Position = vec4(position.x * 2.0 / screen.x - 1.0, 1.0 - position.y * 2.0 / screen.y, 0.0, 1.0);
}
)";

const char* const kFragmentShader = R"(#version 330 core
in vec4 fragmentColour;
out vec4 result;
void main() { result = fragmentColour; }
)";

bool Window() { return Gfx().mode == GfxMode::Window && renderer.ready; }
bool Recording() { return Gfx().mode == GfxMode::Recording; }

unsigned int CompileShader(GLenum type, const char* source) {
    unsigned int shader = gl.CreateShader(type);
    gl.ShaderSource(shader, 1, &source, nullptr);
    gl.CompileShader(shader);
    int ok = 0;
    gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[512] = {};
        gl.GetShaderInfoLog(shader, sizeof(log) - 1, nullptr, log);
        GfxLog(LOG_WARNING, "GFX: shader did not compile: %s", log);
        gl.DeleteShader(shader);
        return 0;
    }
    return shader;
}

void IssueStep(const FrameStep& step, const Vertex* vertices) {
    switch (step.kind) {
    case FrameStep::Kind::Clear:
        gl.ClearColor((step.colour >> 24) / 255.0f, ((step.colour >> 16) & 0xff) / 255.0f,
                      ((step.colour >> 8) & 0xff) / 255.0f, (step.colour & 0xff) / 255.0f);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        break;
    case FrameStep::Kind::Draw:
        gl.BindVertexArray(renderer.vao);
        gl.BindBuffer(GL_ARRAY_BUFFER, renderer.vbo);
        gl.BufferSubData(GL_ARRAY_BUFFER, 0, sizeof(Vertex) * 4 * step.quads,
                         vertices + static_cast<std::size_t>(step.first) * 4);
        gl.DrawElements(GL_TRIANGLES, static_cast<int>(step.quads) * 6, GL_UNSIGNED_INT, nullptr);
        break;
    case FrameStep::Kind::Scissor:
        gl.Enable(GL_SCISSOR_TEST);
        gl.Scissor(step.x, step.y, step.width, step.height);
        break;
    case FrameStep::Kind::NoScissor: gl.Disable(GL_SCISSOR_TEST); break;
    }
}

FrameStep ScissorStep() {
    FrameStep step;
    step.kind = renderer.scissor ? FrameStep::Kind::Scissor : FrameStep::Kind::NoScissor;
    if (renderer.scissor) {
        step.x = renderer.scissorX;
        step.y = renderer.scissorY;
        step.width = renderer.scissorWidth;
        step.height = renderer.scissorHeight;
    }
    return step;
}

// Keeps the step for the end of the frame, or does it now once the frame is drawn as it goes.
void TakeStep(const FrameStep& step) {
    if (renderer.deferring)
        renderer.frame.steps.push_back(step);
    else
        IssueStep(step, renderer.frame.vertices.data.get());
}

void StartFrameLog() {
    FrameLog& f = renderer.frame;
    f.steps.clear();
    f.vertices.quads = 0;
    f.cleared = false;
    renderer.batchStart = 0;
    renderer.issuedSteps = 0;
    renderer.deferring = true;
    f.steps.push_back(ScissorStep());
}

// Gives the GL the steps kept so far; the batch not flushed yet stays queued.
void IssueKeptSteps() {
    if (!renderer.deferring) return;
    FrameLog& f = renderer.frame;
    for (; renderer.issuedSteps < f.steps.size(); ++renderer.issuedSteps)
        IssueStep(f.steps[renderer.issuedSteps], f.vertices.data.get());
}

// Too big to keep: the frame so far goes to the GL and the rest of it as it comes.
void DrawAsItGoes() {
    if (!renderer.deferring) return;
    IssueKeptSteps();
    FrameLog& f = renderer.frame;
    f.steps.clear();
    const std::size_t pending = f.vertices.quads - renderer.batchStart;
    if (pending > 0)
        std::memmove(f.vertices.data.get(), f.vertices.data.get() + renderer.batchStart * 4,
                     pending * 4 * sizeof(Vertex));
    f.vertices.quads = pending;
    renderer.batchStart = 0;
    renderer.deferring = false;
}

// Makes room for n quads (4 n vertices), flushing a full batch first.
inline Vertex* Reserve(int n) {
    const std::size_t quads = static_cast<std::size_t>(n);
    if (renderer.frame.vertices.quads - renderer.batchStart + quads > kBatchQuads) GfxFlush();
    if (renderer.deferring && renderer.frame.vertices.quads + quads > kFrameLogQuads) DrawAsItGoes();
    return renderer.frame.vertices.Append(quads);
}

inline void Put(Vertex& v, float x, float y, Color c) {
    v.x = x;
    v.y = y;
    v.r = c.r;
    v.g = c.g;
    v.b = c.b;
    v.a = c.a;
}

// Fan of `segments` slices around (cx, cy), from angle a0 over 90 degrees (translated
// coordinates), two slices a quad; an odd last slice repeats its rim point.
void QueueCornerFan(float cx, float cy, float radius, float a0, int segments, Color c) {
    const float step = static_cast<float>(kPi / 2) / segments;
    Vertex* v = Reserve((segments + 1) / 2);
    for (int i = 0; i < segments; i += 2) {
        float a = a0 + step * i;
        float b = a + step;
        float e = i + 2 <= segments ? b + step : b;
        Put(*v++, cx, cy, c);
        Put(*v++, cx + std::cos(a) * radius, cy + std::sin(a) * radius, c);
        Put(*v++, cx + std::cos(b) * radius, cy + std::sin(b) * radius, c);
        Put(*v++, cx + std::cos(e) * radius, cy + std::sin(e) * radius, c);
    }
}

// Ring piece between two radii over 90 degrees from a0.
void QueueCornerRing(float cx, float cy, float inner, float outer, float a0, int segments, Color c) {
    const float step = static_cast<float>(kPi / 2) / segments;
    Vertex* v = Reserve(segments);
    for (int i = 0; i < segments; ++i) {
        float a = a0 + step * i;
        float b = a + step;
        float ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
        Put(*v++, cx + ca * inner, cy + sa * inner, c);
        Put(*v++, cx + ca * outer, cy + sa * outer, c);
        Put(*v++, cx + cb * outer, cy + sb * outer, c);
        Put(*v++, cx + cb * inner, cy + sb * inner, c);
    }
}

// Corner segments when the caller leaves the choice to us: enough that the arc stays within
// half a pixel of a true circle.
int CornerSegments(int segments, float radius) {
    constexpr int kMaxSegments = 256;  // beyond this no corner looks any rounder
    if (segments >= 4) return std::min(segments, kMaxSegments);
    if (radius <= 1) return 4;
    float th = std::acos(2 * std::pow(1 - 0.5f / radius, 2.0f) - 1);
    int full = static_cast<int>(std::ceil(2 * kPi / th));
    return std::clamp(full / 4, 4, kMaxSegments);
}

void Record(DrawKind kind, Rectangle rect, Color colour, float roundness = 0, int segments = 0, float lineThick = 0) {
    DrawCommand c;
    c.kind = kind;
    c.rect = rect;
    c.colour = colour;
    c.roundness = roundness;
    c.segments = segments;
    c.lineThick = lineThick;
    GfxRecordCommand(std::move(c));
}

}  // namespace

// ---- renderer ----

bool GfxRendererInit(int width, int height) {
#define GFX_GL_LOAD(type, name) gl.name = reinterpret_cast<type>(glfwGetProcAddress("gl" #name));
    GFX_GL_FUNCTIONS(GFX_GL_LOAD)
#undef GFX_GL_LOAD
#define GFX_GL_CHECK(type, name)                                            \
    if (!gl.name) {                                                         \
        GfxLog(LOG_WARNING, "GFX: OpenGL function gl%s is missing", #name); \
        return false;                                                       \
    }
    GFX_GL_FUNCTIONS(GFX_GL_CHECK)
#undef GFX_GL_CHECK

    unsigned int vs = CompileShader(GL_VERTEX_SHADER, kVertexShader);
    unsigned int fs = CompileShader(GL_FRAGMENT_SHADER, kFragmentShader);
    if (!vs || !fs) return false;
    renderer.program = gl.CreateProgram();
    gl.AttachShader(renderer.program, vs);
    gl.AttachShader(renderer.program, fs);
    gl.BindAttribLocation(renderer.program, 0, "position");
    gl.BindAttribLocation(renderer.program, 1, "colour");
    gl.LinkProgram(renderer.program);
    gl.DeleteShader(vs);
    gl.DeleteShader(fs);
    int linked = 0;
    gl.GetProgramiv(renderer.program, GL_LINK_STATUS, &linked);
    if (!linked) {
        char log[512] = {};
        gl.GetProgramInfoLog(renderer.program, sizeof(log) - 1, nullptr, log);
        GfxLog(LOG_WARNING, "GFX: shader program did not link: %s", log);
        return false;
    }
    gl.UseProgram(renderer.program);
    gl.Uniform2f(gl.GetUniformLocation(renderer.program, "screen"), static_cast<float>(width),
                 static_cast<float>(height));

    renderer.frame.vertices.Append(kBatchQuads);  // one batch's room from the start
    StartFrameLog();
    gl.GenVertexArrays(1, &renderer.vao);
    gl.BindVertexArray(renderer.vao);
    gl.GenBuffers(1, &renderer.vbo);
    gl.BindBuffer(GL_ARRAY_BUFFER, renderer.vbo);
    gl.BufferData(GL_ARRAY_BUFFER, sizeof(Vertex) * 4 * kBatchQuads, nullptr, GL_DYNAMIC_DRAW);
    {
        // Quad q is the triangles (4q, 4q+1, 4q+2) and (4q, 4q+2, 4q+3); written once.
        std::unique_ptr<unsigned int[]> indices(new unsigned int[static_cast<size_t>(kBatchQuads) * 6]);
        for (unsigned int q = 0; q < static_cast<unsigned int>(kBatchQuads); ++q) {
            unsigned int* i = indices.get() + q * 6;
            i[0] = q * 4;
            i[1] = q * 4 + 1;
            i[2] = q * 4 + 2;
            i[3] = q * 4;
            i[4] = q * 4 + 2;
            i[5] = q * 4 + 3;
        }
        gl.GenBuffers(1, &renderer.ebo);
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, renderer.ebo);  // kept in the vertex array object
        gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(unsigned int) * 6 * kBatchQuads, indices.get(), GL_STATIC_DRAW);
    }
    gl.EnableVertexAttribArray(0);
    gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(0));
    gl.EnableVertexAttribArray(1);
    gl.VertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex),
                           reinterpret_cast<void*>(offsetof(Vertex, r)));

    int fbw = 0, fbh = 0;
    glfwGetFramebufferSize(glfwGetCurrentContext(), &fbw, &fbh);
    renderer.framebufferWidth = fbw;
    renderer.framebufferHeight = fbh;
    int sampleBuffers = 0;
    gl.GetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
    if (sampleBuffers > 0) gl.GetIntegerv(GL_SAMPLES, &renderer.samples);
    gl.Viewport(0, 0, fbw, fbh);
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_CULL_FACE);
    gl.Disable(GL_SCISSOR_TEST);
    if (Gfx().configFlags & FLAG_MSAA_4X_HINT) gl.Enable(GL_MULTISAMPLE);

    // The font lives in a texture like any font would; BuildDotFont reads it back.
    const GfxFontData& font = GfxFont();
    gl.GenTextures(1, &renderer.fontTexture);
    gl.BindTexture(GL_TEXTURE_2D, renderer.fontTexture);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RG8, font.atlasWidth, font.atlasHeight, 0, GL_RG, GL_UNSIGNED_BYTE,
                  font.atlas.data());
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_G, GL_RED);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_GREEN);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    GfxFontTextureId() = renderer.fontTexture;

    const char* version = reinterpret_cast<const char*>(gl.GetString(GL_VERSION));
    const char* name = reinterpret_cast<const char*>(gl.GetString(GL_RENDERER));
    GfxLog(LOG_INFO, "GFX: OpenGL %s on %s", version ? version : "?", name ? name : "?");
    renderer.ready = true;
    return true;
}

void GfxRendererShutdown() {
    if (!renderer.ready) return;
    gl.DeleteTextures(1, &renderer.fontTexture);
    if (renderer.resolveFbo) gl.DeleteFramebuffers(1, &renderer.resolveFbo);
    if (renderer.resolveColour) gl.DeleteRenderbuffers(1, &renderer.resolveColour);
    gl.DeleteBuffers(1, &renderer.vbo);
    gl.DeleteBuffers(1, &renderer.ebo);
    gl.DeleteVertexArrays(1, &renderer.vao);
    gl.DeleteProgram(renderer.program);
    renderer = Renderer{};
    GfxFontTextureId() = 0;
}

void GfxFlush() {
    if (!renderer.ready) return;
    VertexLog& v = renderer.frame.vertices;
    const std::size_t pending = v.quads - renderer.batchStart;
    if (pending == 0) return;
    FrameStep step;
    step.kind = FrameStep::Kind::Draw;
    step.first = static_cast<std::uint32_t>(renderer.batchStart);
    step.quads = static_cast<std::uint32_t>(pending);
    TakeStep(step);
    if (renderer.deferring) {
        renderer.batchStart = v.quads;
    } else {
        v.quads = 0;
        renderer.batchStart = 0;
    }
}

void GfxSetScissor(bool enabled, int x, int y, int width, int height) {
    if (!renderer.ready) return;
    GfxFlush();
    renderer.scissor = enabled;
    if (enabled) {
        // Page units to framebuffer pixels: at a scale of 1 they are the same.
        const float scale = Gfx().windowScale;
        auto pixels = [scale](int units) { return static_cast<int>(std::lround(units * scale)); };
        renderer.scissorX = pixels(x);
        renderer.scissorY = renderer.framebufferHeight - pixels(y + height);
        renderer.scissorWidth = std::max(pixels(x + width) - pixels(x), 0);
        renderer.scissorHeight = std::max(pixels(y + height) - pixels(y), 0);
    }
    TakeStep(ScissorStep());
}

void GfxRendererResize() {
    if (!renderer.ready) return;
    GfxFlush();
    int fbw = 0, fbh = 0;
    glfwGetFramebufferSize(glfwGetCurrentContext(), &fbw, &fbh);
    renderer.framebufferWidth = fbw;
    renderer.framebufferHeight = fbh;
    gl.Viewport(0, 0, fbw, fbh);
    // The resolving copy is made again at the new size on the next read.
    if (renderer.resolveFbo) gl.DeleteFramebuffers(1, &renderer.resolveFbo);
    if (renderer.resolveColour) gl.DeleteRenderbuffers(1, &renderer.resolveColour);
    renderer.resolveFbo = renderer.resolveColour = 0;
}

int GfxFramebufferWidth() { return renderer.framebufferWidth; }
int GfxFramebufferHeight() { return renderer.framebufferHeight; }

void GfxClear(Color colour) {
    if (!renderer.ready) return;
    GfxFlush();  // shapes queued before the clear belong under it
    FrameStep step;
    step.kind = FrameStep::Kind::Clear;
    step.colour = static_cast<std::uint32_t>(colour.r) << 24 | static_cast<std::uint32_t>(colour.g) << 16 |
                  static_cast<std::uint32_t>(colour.b) << 8 | colour.a;
    TakeStep(step);
    if (!renderer.scissor) renderer.frame.cleared = true;
}

bool GfxEndFrame(bool visible) {
    if (!renderer.ready) return false;
    GfxFlush();
    bool present = true;
    // Once a read-back has put part of the frame in the back buffer, the frame is finished and shown.
    const bool started = renderer.issuedSteps > 0;
    if (!renderer.deferring) {
        // Drawn as it went (too big to keep): shown, but not kept to compare with.
        renderer.shownValid = false;
    } else if (!visible && !started) {
        // Nobody can see it. The screen no longer matches what was last shown once it is back.
        present = false;
        renderer.shownValid = false;
    } else if (!started && renderer.shownValid && renderer.frame == renderer.shown) {
        // The screen already shows this picture: the back buffer is left alone and not swapped,
        // so whatever a swap leaves in it does not matter.
        present = false;
    } else {
        IssueKeptSteps();
        // Only a frame that cleared the whole screen is the same picture whenever its steps are.
        renderer.shownValid = renderer.frame.cleared;
        std::swap(renderer.frame, renderer.shown);
    }
    StartFrameLog();
    return present;
}

void GfxScreenNeedsRedraw() { renderer.shownValid = false; }

namespace {

// Resolves the multisampled back buffer into a single-sample framebuffer and binds it for
// reading. Reading a multisampled window directly is allowed to resolve, but Mesa's llvmpipe
// hands back one sample per pixel: screenshots lost their smoothed edges. A blit resolves on
// every driver.
void StopResolving(const char* why) {
    GfxLog(LOG_WARNING, "GFX: the screen cannot be resolved for reading (%s); reading it as it is", why);
    if (renderer.resolveFbo) gl.DeleteFramebuffers(1, &renderer.resolveFbo);
    if (renderer.resolveColour) gl.DeleteRenderbuffers(1, &renderer.resolveColour);
    renderer.resolveFbo = renderer.resolveColour = 0;
    renderer.samples = 0;  // do not try again at every read
}

bool BindResolvedBackBuffer() {
    const int w = renderer.framebufferWidth, h = renderer.framebufferHeight;
    if (!renderer.resolveFbo) {
        // A resolving blit needs the same format on both sides: match the window's alpha.
        int alphaBits = 8;
        gl.GetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE,
                                               &alphaBits);
        gl.GenRenderbuffers(1, &renderer.resolveColour);
        gl.BindRenderbuffer(GL_RENDERBUFFER, renderer.resolveColour);
        gl.RenderbufferStorage(GL_RENDERBUFFER, alphaBits > 0 ? GL_RGBA8 : GL_RGB8, w, h);
        gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
        gl.GenFramebuffers(1, &renderer.resolveFbo);
        gl.BindFramebuffer(GL_FRAMEBUFFER, renderer.resolveFbo);
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderer.resolveColour);
        bool complete = gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        if (!complete) {
            StopResolving("no framebuffer to resolve into");
            return false;
        }
    }
    // Forget older errors: only the blit's own counts below.
    for (int i = 0; i < 16; ++i)
        if (gl.GetError() == GL_NO_ERROR) break;
    // The scissor test clips blits too; the copy must be whole.
    if (renderer.scissor) gl.Disable(GL_SCISSOR_TEST);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl.ReadBuffer(GL_BACK);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, renderer.resolveFbo);
    gl.BlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    const bool blitted = gl.GetError() == GL_NO_ERROR;
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    if (renderer.scissor) gl.Enable(GL_SCISSOR_TEST);
    if (!blitted) {
        StopResolving("the driver refused the blit");
        return false;
    }
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, renderer.resolveFbo);
    gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    return true;
}

}  // namespace

bool GfxReadScreen(unsigned char* rgba, int width, int height) {
    if (!renderer.ready) return false;
    IssueKeptSteps();  // what the frame drew so far must be in the back buffer now
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    bool resolved = renderer.samples > 0 && BindResolvedBackBuffer();
    if (!resolved) gl.ReadBuffer(GL_BACK);
    gl.ReadPixels(0, renderer.framebufferHeight - height, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    if (resolved) {
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        gl.ReadBuffer(GL_BACK);
    }
    return true;
}

bool GfxScreenIsMultisampled() { return renderer.ready && renderer.samples > 0; }

bool GfxReadTexture(Texture2D texture, unsigned char* out) {
    if (!renderer.ready) return false;
    GLenum format = 0;
    switch (texture.format) {
    case PIXELFORMAT_UNCOMPRESSED_GRAYSCALE: format = GL_RED; break;
    case PIXELFORMAT_UNCOMPRESSED_GRAY_ALPHA: format = GL_RG; break;
    case PIXELFORMAT_UNCOMPRESSED_R8G8B8: format = GL_RGB; break;
    case PIXELFORMAT_UNCOMPRESSED_R8G8B8A8: format = GL_RGBA; break;
    default: return false;
    }
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.BindTexture(GL_TEXTURE_2D, texture.id);
    gl.GetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, out);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    return true;
}

void GfxQueueQuad(float x, float y, float w, float h, Color c) {
    Vertex* v = Reserve(1);
    Put(v[0], x, y, c);
    Put(v[1], x, y + h, c);
    Put(v[2], x + w, y + h, c);
    Put(v[3], x + w, y, c);
}

void GfxQueueTriangle(float x1, float y1, float x2, float y2, float x3, float y3, Color c) {
    Vertex* v = Reserve(1);  // a quad whose second triangle is empty
    Put(v[0], x1, y1, c);
    Put(v[1], x2, y2, c);
    Put(v[2], x3, y3, c);
    Put(v[3], x3, y3, c);
}

// ---- drawing calls ----

void ClearBackground(Color color) {
    if (Recording())
        Record(DrawKind::Clear, {0, 0, 0, 0}, color);
    else if (Window())
        GfxClear(color);
}

void DrawRectangle(int posX, int posY, int width, int height, Color color) {
    DrawRectangleV({static_cast<float>(posX), static_cast<float>(posY)},
                   {static_cast<float>(width), static_cast<float>(height)}, color);
}

void DrawRectangleV(Vector2 position, Vector2 size, Color color) {
    if (Recording()) {
        Record(DrawKind::Rectangle, {GfxTx(position.x), GfxTy(position.y), size.x, size.y}, color);
    } else if (Window() && size.x > 0 && size.y > 0) {
        GfxQueueQuad(GfxTx(position.x), GfxTy(position.y), size.x, size.y, color);
    }
}

void DrawRectangleLines(int posX, int posY, int width, int height, Color color) {
    if (Recording()) {
        Record(DrawKind::RectangleLines,
               {GfxTx(static_cast<float>(posX)), GfxTy(static_cast<float>(posY)), static_cast<float>(width),
                static_cast<float>(height)},
               color);
        return;
    }
    if (!Window() || width <= 0 || height <= 0) return;
    // The outermost row and column of the rectangle, each pixel covered exactly once.
    float x = GfxTx(static_cast<float>(posX)), y = GfxTy(static_cast<float>(posY));
    float w = static_cast<float>(width), h = static_cast<float>(height);
    GfxQueueQuad(x, y, w, 1, color);
    if (height > 1) GfxQueueQuad(x, y + h - 1, w, 1, color);
    if (height > 2) {
        GfxQueueQuad(x, y + 1, 1, h - 2, color);
        if (width > 1) GfxQueueQuad(x + w - 1, y + 1, 1, h - 2, color);
    }
}

void DrawRectangleRounded(Rectangle rec, float roundness, int segments, Color color) {
    if (Recording()) {
        Record(DrawKind::RoundedRectangle, {GfxTx(rec.x), GfxTy(rec.y), rec.width, rec.height}, color, roundness,
               segments);
        return;
    }
    if (!Window() || rec.width <= 0 || rec.height <= 0) return;
    float x = GfxTx(rec.x), y = GfxTy(rec.y), w = rec.width, h = rec.height;
    float radius = std::min(roundness, 1.0f) * std::min(w, h) / 2;
    if (roundness <= 0 || w < 1 || h < 1 || radius <= 0) {
        GfxQueueQuad(x, y, w, h, color);
        return;
    }
    int n = CornerSegments(segments, radius);
    const float r = radius;
    GfxQueueQuad(x + r, y, w - 2 * r, h, color);          // centre column, full height
    GfxQueueQuad(x, y + r, r, h - 2 * r, color);          // left side between the corners
    GfxQueueQuad(x + w - r, y + r, r, h - 2 * r, color);  // right side
    const float pi = static_cast<float>(kPi);
    QueueCornerFan(x + r, y + r, r, pi, n, color);             // top left
    QueueCornerFan(x + w - r, y + r, r, 1.5f * pi, n, color);  // top right
    QueueCornerFan(x + w - r, y + h - r, r, 0, n, color);      // bottom right
    QueueCornerFan(x + r, y + h - r, r, 0.5f * pi, n, color);  // bottom left
}

void DrawRectangleRoundedLinesEx(Rectangle rec, float roundness, int segments, float lineThick, Color color) {
    if (Recording()) {
        Record(DrawKind::RoundedLines, {GfxTx(rec.x), GfxTy(rec.y), rec.width, rec.height}, color, roundness, segments,
               lineThick);
        return;
    }
    if (!Window() || lineThick <= 0 || rec.width <= 0 || rec.height <= 0) return;
    float x = GfxTx(rec.x), y = GfxTy(rec.y), w = rec.width, h = rec.height, t = lineThick;
    float radius = std::min(roundness, 1.0f) * std::min(w, h) / 2;
    if (roundness <= 0 || w < 1 || h < 1 || radius <= 0) {
        // Square outline just outside the rectangle.
        GfxQueueQuad(x - t, y - t, w + 2 * t, t, color);
        GfxQueueQuad(x - t, y + h, w + 2 * t, t, color);
        GfxQueueQuad(x - t, y, t, h, color);
        GfxQueueQuad(x + w, y, t, h, color);
        return;
    }
    int n = CornerSegments(segments, radius);
    const float r = radius;
    GfxQueueQuad(x + r, y - t, w - 2 * r, t, color);  // top
    GfxQueueQuad(x + r, y + h, w - 2 * r, t, color);  // bottom
    GfxQueueQuad(x - t, y + r, t, h - 2 * r, color);  // left
    GfxQueueQuad(x + w, y + r, t, h - 2 * r, color);  // right
    const float pi = static_cast<float>(kPi);
    QueueCornerRing(x + r, y + r, r, r + t, pi, n, color);
    QueueCornerRing(x + w - r, y + r, r, r + t, 1.5f * pi, n, color);
    QueueCornerRing(x + w - r, y + h - r, r, r + t, 0, n, color);
    QueueCornerRing(x + r, y + h - r, r, r + t, 0.5f * pi, n, color);
}

void DrawCircleV(Vector2 center, float radius, Color color) {
    if (Recording()) {
        Record(DrawKind::Circle, {GfxTx(center.x), GfxTy(center.y), radius, radius}, color);
        return;
    }
    if (!Window() || radius <= 0) return;
    float cx = GfxTx(center.x), cy = GfxTy(center.y);
    Vertex* v = Reserve(kCircleSlices / 2);
    for (int i = 0; i < kCircleSlices; i += 2) {
        Put(*v++, cx, cy, color);
        Put(*v++, cx + kUnitCircle.x[i] * radius, cy + kUnitCircle.y[i] * radius, color);
        Put(*v++, cx + kUnitCircle.x[i + 1] * radius, cy + kUnitCircle.y[i + 1] * radius, color);
        Put(*v++, cx + kUnitCircle.x[i + 2] * radius, cy + kUnitCircle.y[i + 2] * radius, color);
    }
}

void BeginScissorMode(int x, int y, int width, int height) {
    // Scissor rectangles are framebuffer pixels: the model-view translation does not move them.
    if (Recording()) {
        Record(DrawKind::ScissorBegin,
               {static_cast<float>(x), static_cast<float>(y), static_cast<float>(width), static_cast<float>(height)},
               {0, 0, 0, 0});
    } else if (Window()) {
        GfxSetScissor(true, x, y, width, height);
    }
}

void EndScissorMode(void) {
    if (Recording())
        Record(DrawKind::ScissorEnd, {0, 0, 0, 0}, {0, 0, 0, 0});
    else if (Window())
        GfxSetScissor(false, 0, 0, 0, 0);
}
