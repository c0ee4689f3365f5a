// What the Direct3D 9 stand-in costs beside OpenGL itself, measured side by
// side in one process: raw GL 4.5 (a context made the way the stand-in makes
// its own), the stand-in, and (per draw) the device layer kestrelgfx on the
// stand-in, each on its own context and 1024 x 768 target,
// drawing the same geometry with equivalent programs. Rounds of the two paths
// are interleaved; after the runs the ratio of medians (stand-in / raw GL) is
// printed per case.
//
// Every case reads its frame back and checks the number of pixels drawn, so a
// path that got faster by drawing nothing fails instead of winning.
//
// The process keeps the memory it frees, and maps its heap once up front
// (prepareHeap): llvmpipe copies its whole per-draw state into scene memory on
// every texture change, about 20 KB a draw, 40 MB a frame of the
// texture-switch case, and frees it when the frame is drawn. With glibc's
// defaults the heap top went back to the kernel after every frame, and the
// next frame page-faulted it in again: frames of raw GL alone took 8 to 600 ms
// for about 8 ms of work, and the ratio read anything from 0.07 to 7.
//
// Run by hand (never by ctest), headless:
//   SDL_VIDEODRIVER=offscreen LP_NUM_THREADS=8 bin/d3d9_standin_benchmark
#include "back_buffer_readback.h"

#include "driver3d/driver.h"
#include "driver3d/driver_loader.h"
#include "driver3d/drv_wnd.h"
#include "driver3d/state_block.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_shader.h"
#include "util/bitmap.h"

#include "d3d9.h"
#include "d3dx9.h"
#include "windows.h"

// Must stand before glcorearb.h: the header declares the GL functions as prototypes only when this
// is defined, and the code below calls them directly, without loading function pointers.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Both paths use this size for their target, and placeQuad divides by it to turn pixels into clip
// coordinates.
constexpr int kWidth = 1024, kHeight = 768;
constexpr int kCell = 4; // per-draw quads sit in 4 x 4 pixel cells
// The grid holds 1024 / 4 = 256 columns by 768 / 4 = 192 rows, so 2000 draws fill not quite 8
// rows. Above 49152 draws the cells would run off the target and the count in expectedPixels would
// no longer hold.
constexpr int kDrawsPerFrame = 2000;
constexpr int kSwitchTextures = 8;
// Full-screen layers drawn over each other in one frame. They cover the same pixels, so the
// expected count stays one screen however many there are.
constexpr int kFillDraws = 4;
constexpr int kUploadSize = 256;

// ------------------------------------------------------------------ programs
// The pair every per-draw case uses: a 4 x 4 transform per draw, one texture.
const char* kVertexHlsl = "float4x4 Transform : register(c0);\n"
                          "struct VS_OUT { float4 pos : POSITION; float2 uv : TEXCOORD0; };\n"
                          "VS_OUT main(float3 p : POSITION, float2 uv : TEXCOORD0)\n"
                          "{\n    VS_OUT o;\n    o.pos = mul(float4(p, 1), Transform);\n"
                          "    o.uv = uv;\n    return o;\n}\n";
// The "%s" takes a suffix from withExtra: empty for the ordinary program, a factor such as " *
// 13.345001" for a cold compile. kPixelGlsl has the same slot so both paths can vary their source
// in the same way.
const char* kPixelHlsl = "sampler2D Base : register(s0);\n"
                         "float4 main(float2 uv : TEXCOORD0) : COLOR\n{\n    return tex2D(Base, uv)%s;\n}\n";
// The fill program: a normal map and three light maps.
const char* kFillPixelHlsl =
    "sampler2D NormalMap : register(s0);\nsampler2D Light0 : register(s1);\n"
    "sampler2D Light1 : register(s2);\nsampler2D Light2 : register(s3);\n"
    "float4 LightDir : register(c0);\n"
    "float4 main(float2 uv : TEXCOORD0) : COLOR\n{\n"
    "    float3 n = tex2D(NormalMap, uv).xyz * 2 - 1;\n"
    "    float d = saturate(dot(n, LightDir.xyz));\n"
    "    return tex2D(Light0, uv) * d + tex2D(Light1, uv) * 0.5 + tex2D(Light2, uv) * 0.25;\n"
    "}\n";

// HLSL packs a float4x4 by columns, so mul(p, Transform) is a dot product of p with each of c0 to
// c3. The four dots here do the same with the same 16 floats, which lets one set of rows from
// placeQuad feed both paths.
const char* kVertexGlsl =
    "#version 450 core\n"
    "layout(location = 0) in vec3 p;\nlayout(location = 1) in vec2 uv;\n"
    "uniform vec4 transform[4];\nout vec2 v_uv;\n"
    "void main()\n{\n    vec4 q = vec4(p, 1.0);\n"
    "    gl_Position = vec4(dot(q, transform[0]), dot(q, transform[1]), dot(q, transform[2]),"
    " dot(q, transform[3]));\n    v_uv = uv;\n}\n";
// The binding qualifier fixes the texture unit in the source, so no sampler uniform has to be set
// after linking.
const char* kPixelGlsl = "#version 450 core\nlayout(binding = 0) uniform sampler2D base;\nin vec2 v_uv;\n"
                         "out vec4 colour;\nvoid main()\n{\n    colour = texture(base, v_uv)%s;\n}\n";
// Bindings 0 to 3 follow the order of registers s0 to s3 in kFillPixelHlsl, and the order in which
// both paths fill m_fillTextures.
const char* kFillPixelGlsl = "#version 450 core\n"
                             "layout(binding = 0) uniform sampler2D normalMap;\n"
                             "layout(binding = 1) uniform sampler2D light0;\n"
                             "layout(binding = 2) uniform sampler2D light1;\n"
                             "layout(binding = 3) uniform sampler2D light2;\n"
                             "uniform vec4 lightDir;\nin vec2 v_uv;\nout vec4 colour;\n"
                             "void main()\n{\n    vec3 n = texture(normalMap, v_uv).xyz * 2.0 - 1.0;\n"
                             "    float d = clamp(dot(n, lightDir.xyz), 0.0, 1.0);\n"
                             "    colour = texture(light0, v_uv) * d + texture(light1, v_uv) * 0.5 +"
                             " texture(light2, v_uv) * 0.25;\n}\n";

// A program text with `extra` put in its one "%s".
std::string withExtra(const char* text, const std::string& extra)
{
    // Works on a copy, because the program texts are shared constants used again for later
    // compiles.
    std::string s = text;
    const size_t at = s.find("%s");
    // A text without the marker comes back unchanged; replacing at npos would throw.
    if (at != std::string::npos)
        s.replace(at, 2, extra);
    return s;
}

// ------------------------------------------------------------------ geometry
struct Vertex
{
    // The position lies at byte 0 and the texture coordinates at byte 12, with a stride of 20. The
    // GL attribute formats and the Direct3D vertex declaration repeat these offsets, so a change
    // here has to be made there too.
    float x, y, z, u, v;
};
// The corners are in strip order, so four vertices give two triangles. z = 0.5 lies inside the 0
// to 1 depth range and is passed through by the transform.
const Vertex kQuad[4] = {{0, 0, 0.5f, 0, 0}, {1, 0, 0.5f, 1, 0}, {0, 1, 0.5f, 0, 1}, {1, 1, 0.5f, 1, 1}};
// The same two triangles as a list, for the indexed case. They wind alike, and no path culls in
// any event.
const uint16_t kQuadIndices[6] = {0, 1, 2, 2, 1, 3};

// Rows of the transform that maps the unit quad onto [x0, x0 + w] x [y0, y0 + h]
// pixels (clip y = +1 on row 0 in both paths). The edges sit a quarter pixel
// off every pixel centre, so both conventions cover the same pixels.
void placeQuad(float x0, float y0, float w, float h, float rows[16])
{
    // Two clip units span the whole target, hence the factor 2; sy is negative because pixel rows
    // grow downwards while clip y grows upwards. Example: x0 = 0.75 and w = 2 give sx = 4 / 1024
    // and tx = 1.5 / 1024 - 1, so the corners x = 0 and x = 1 land on pixels 0.75 and 2.75.
    const float sx = 2.f * w / kWidth, sy = -2.f * h / kHeight;
    const float tx = 2.f * x0 / kWidth - 1.f, ty = 1.f - 2.f * y0 / kHeight;
    // Each row is dotted with (x, y, z, 1), so the translation sits in its fourth element. The
    // last two rows pass z through and give w = 1.
    const float r[16] = {sx, 0, 0, tx, 0, sy, 0, ty, 0, 0, 1, 0, 0, 0, 0, 1};
    // The size comes from r, since the parameter rows is only a pointer here and its sizeof would
    // be that of a pointer.
    std::memcpy(rows, r, sizeof r);
}

// Draw i of a frame: 2 x 2 pixels in its own cell.
void cellQuad(int i, float rows[16])
{
    // Cells run left to right, then down. Draw 257 falls in column 1, row 1, so its quad spans
    // 4.75 to 6.75 both ways. That covers pixels 5 and 6 whether centres are on integers or on .5:
    // 4 pixels, none shared with another cell.
    const int columns = kWidth / kCell;
    const float x = float((i % columns) * kCell) + 0.75f, y = float((i / columns) * kCell) + 0.75f;
    // In the stand-in, pixel centres are on integers (the device shifts by half
    // a pixel); in GL on .5. Quarter-pixel edges fall between centres in both.
    placeQuad(x, y, 2.f, 2.f, rows);
}

void fullScreen(float rows[16])
{
    // Spans -0.25 to 1024.25 across and -0.25 to 768.25 down, which takes in the first and last
    // pixel centres under either convention.
    placeQuad(-0.25f, -0.25f, kWidth + 0.5f, kHeight + 0.5f, rows);
}

// Builds a size x size pattern that depends on the seed, so neighbouring textures of a set differ.
// The colours must not be black, because countDrawn takes a black pixel for one that was not
// drawn.
std::vector<uint32_t> texels(int size, uint32_t seed, bool normalMap = false)
{
    std::vector<uint32_t> out(size_t(size) * size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            // Colour channels come out as 64 plus 0 to 189, so between 64 and 253 and never zero.
            // In a normal map red and green stay within 128 to 191 and blue is 255, which decodes
            // to z = 1; with the light direction (0, 0, 1) the fill program's d is then 1, and the
            // first light map shows at full strength.
            const uint32_t r = normalMap ? 128 + (x * 7 + seed) % 64 : 64 + (x * 5 + y * 3 + seed * 40) % 190;
            const uint32_t g = normalMap ? 128 + (y * 5 + seed) % 64 : 64 + (x * 3 + y * 7 + seed * 20) % 190;
            const uint32_t b = normalMap ? 255 : 64 + (x + y + seed * 60) % 190;
            out[size_t(y) * size + x] = 0xFF000000u | (r << 16) | (g << 8) | b; // A8R8G8B8
        }
    return out;
}

size_t countDrawn(const std::vector<uint32_t>& pixels)
{
    // Frames are cleared to zero, so a pixel with any non-zero colour bit was drawn. Alpha is
    // masked off and does not count.
    return size_t(
        std::count_if(pixels.begin(), pixels.end(), [](uint32_t p) { return (p & 0xFFFFFFu) != 0; }));
}

// The first four cases share one loop in each path's frame() and differ only in the step named. A
// new case needs an entry in caseName, in expectedPixels, in each frame() that runs it, and in the
// case lists of main and RatioReporter::Finalize.
enum class Case
{
    OneTexture,
    TextureSwitch,
    Indexed,
    DrawUp,
    Fill,
    ColdCompile,
    WarmCompile,
    Upload,
};

// These names are also keys: main registers them with "/RawGL", "/StandIn" or "/DeviceLayer"
// appended, and RatioReporter::Finalize builds the same strings to find the medians.
const char* caseName(Case c)
{
    switch (c)
    {
    case Case::OneTexture:
        return "PerDraw/OneTexture";
    case Case::TextureSwitch:
        return "PerDraw/TextureSwitch";
    case Case::Indexed:
        return "PerDraw/Indexed";
    case Case::DrawUp:
        return "PerDraw/DrawPrimitiveUP";
    case Case::Fill:
        return "Fill/FourTextures";
    case Case::ColdCompile:
        return "Compile/ColdToFirstDraw";
    case Case::WarmCompile:
        return "Compile/WarmToFirstDraw";
    default:
        return "Upload/Texture256";
    }
}

// Pixels each case leaves drawn in its last frame.
size_t expectedPixels(Case c)
{
    // The per-draw cases leave 2000 x 4 = 8000 pixels and the fill case 1024 x 768 = 786432.
    switch (c)
    {
    case Case::OneTexture:
    case Case::TextureSwitch:
    case Case::Indexed:
    case Case::DrawUp:
        return size_t(kDrawsPerFrame) * 4;
    case Case::Fill:
        return size_t(kWidth) * kHeight;
    case Case::ColdCompile:
    case Case::WarmCompile:
        // A compile round makes a single draw, the quad of cell 0.
        return 4;
    default:
        // The upload quad spans 100.25 to 164.25 in both directions. That takes in 64 pixel
        // centres a side under either convention, so 4096 in all.
        return size_t(64) * 64;
    }
}

// Makes cold-compile sources new to every cache, also to the translation cache
// on disk that earlier runs filled: it starts from the run's start time.
unsigned g_unique = unsigned(std::time(nullptr) % 100000) * 1000;

// ------------------------------------------------------------------ raw GL
class RawGl
{
public:
    // Creates the context, which SDL also makes current, so the GL calls that follow act on it.
    // State that frame() relies on but does not set again is set up here: the framebuffer,
    // viewport, vertex array and samplers.
    bool open(std::string& error)
    {
        m_window = SDL_CreateWindow("raw GL", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!m_window)
            return fail(error, SDL_GetError());
        // SDL_GL_CreateContext reads these attributes, so they have to be set before it is called.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
        m_context = SDL_GL_CreateContext(m_window);
        if (!m_context)
            return fail(error, SDL_GetError());
        // Gives GL the Direct3D conventions: clip y = +1 on row 0 and depth from 0 to 1.
        // placeQuad's negative y scale depends on the first.
        glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // Target: colour and depth-stencil textures, as the stand-in's back buffer.
        glCreateTextures(GL_TEXTURE_2D, 1, &m_colour);
        glTextureStorage2D(m_colour, 1, GL_RGBA8, kWidth, kHeight);
        glCreateTextures(GL_TEXTURE_2D, 1, &m_depth);
        glTextureStorage2D(m_depth, 1, GL_DEPTH24_STENCIL8, kWidth, kHeight);
        glCreateFramebuffers(1, &m_framebuffer);
        glNamedFramebufferTexture(m_framebuffer, GL_COLOR_ATTACHMENT0, m_colour, 0);
        glNamedFramebufferTexture(m_framebuffer, GL_DEPTH_STENCIL_ATTACHMENT, m_depth, 0);
        // Stays bound for the life of the context, for drawing and reading alike. frame() clears
        // and draws into it and drawnPixels() reads from it; the hidden window's own buffers are
        // not used.
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        glViewport(0, 0, kWidth, kHeight);
        // This program serves the per-draw and upload cases. The compile cases link their own in
        // every round.
        m_program = link(kVertexGlsl, withExtra(kPixelGlsl, "").c_str());
        m_fillProgram = link(kVertexGlsl, kFillPixelGlsl);
        if (!m_program || !m_fillProgram)
            return fail(error, "raw GL programs do not link");
        // The name of a uniform array gives the location of its first element, so one glUniform4fv
        // with count 4 sets all four rows.
        m_transform = glGetUniformLocation(m_program, "transform");
        m_fillTransform = glGetUniformLocation(m_fillProgram, "transform");
        glCreateBuffers(1, &m_vertices);
        // Immutable storage with no flags cannot be rewritten by the CPU, which suits data that
        // stays the same for the whole run.
        glNamedBufferStorage(m_vertices, sizeof kQuad, kQuad, 0);
        glCreateBuffers(1, &m_indices);
        glNamedBufferStorage(m_indices, sizeof kQuadIndices, kQuadIndices, 0);
        glCreateBuffers(1, &m_stream);
        // The streaming buffer needs mutable storage that may be written again: drawFromMemory
        // discards and refills it for each draw. It uses only the first 80 bytes.
        glNamedBufferData(m_stream, 64 * 1024, nullptr, GL_STREAM_DRAW);
        glCreateVertexArrays(1, &m_layout);
        glEnableVertexArrayAttrib(m_layout, 0);
        glEnableVertexArrayAttrib(m_layout, 1);
        glVertexArrayAttribFormat(m_layout, 0, 3, GL_FLOAT, GL_FALSE, 0);
        glVertexArrayAttribFormat(m_layout, 1, 2, GL_FLOAT, GL_FALSE, 12);
        glVertexArrayAttribBinding(m_layout, 0, 0);
        glVertexArrayAttribBinding(m_layout, 1, 0);
        // Binding 0 is the one frame() redirects to m_stream for the DrawUp case and then points
        // back here.
        glVertexArrayVertexBuffer(m_layout, 0, m_vertices, 0, sizeof(Vertex));
        // The index buffer is part of the vertex array's state, so glDrawElements can pass a null
        // offset and read from the first index.
        glVertexArrayElementBuffer(m_layout, m_indices);
        glBindVertexArray(m_layout);
        glCreateSamplers(1, &m_sampler);
        glSamplerParameteri(m_sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glSamplerParameteri(m_sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        for (int unit = 0; unit < 4; ++unit)
            glBindSampler(GLuint(unit), m_sampler);
        for (int i = 0; i < kSwitchTextures; ++i)
            m_textures.push_back(texture(4, texels(4, uint32_t(i))));
        // The first texture of the set is the normal map, the other three are light maps, in the
        // order of the fill program's bindings.
        for (int i = 0; i < 4; ++i)
            m_fillTextures.push_back(texture(256, texels(256, uint32_t(i), i == 0)));
        m_upload = texture(kUploadSize, texels(kUploadSize, 9));
        return true;
    }

    // The buffers, textures and programs share no other context, so they go when this one is
    // deleted. Clearing m_context makes a second call do nothing.
    void close()
    {
        if (!m_context)
            return;
        makeCurrent();
        SDL_GL_DeleteContext(m_context);
        SDL_DestroyWindow(m_window);
        m_context = nullptr;
    }

    // GL calls act on whichever context is current in the thread, and the paths take turns, so
    // this has to come before frame() or drawnPixels().
    void makeCurrent() { SDL_GL_MakeCurrent(m_window, m_context); }

    // One round of `c`; false if the frame's pixel count is wrong.
    void frame(Case c)
    {
        // Undrawn pixels must read back as zero, since that is how countDrawn tells them apart.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        float rows[16];
        switch (c)
        {
        case Case::OneTexture:
        case Case::TextureSwitch:
        case Case::Indexed:
        case Case::DrawUp:
            glUseProgram(m_program);
            glBindTextureUnit(0, m_textures[0]);
            // Points the vertex array at the streaming buffer once for the frame; drawFromMemory
            // refills that buffer before each draw.
            if (c == Case::DrawUp)
                glVertexArrayVertexBuffer(m_layout, 0, m_stream, 0, sizeof(Vertex));
            for (int i = 0; i < kDrawsPerFrame; ++i)
            {
                cellQuad(i, rows);
                // glUniform4fv writes to the program in use, so it depends on the glUseProgram
                // above.
                glUniform4fv(m_transform, 4, rows);
                // With 8 textures taken in turn, each draw binds a different one from the draw
                // before it.
                if (c == Case::TextureSwitch)
                    glBindTextureUnit(0, m_textures[size_t(i % kSwitchTextures)]);
                if (c == Case::Indexed)
                    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
                else if (c == Case::DrawUp)
                    drawFromMemory();
                else
                    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            }
            // Puts the static quad back after DrawUp. Without it, later cases would read their
            // vertices from the streaming buffer.
            glVertexArrayVertexBuffer(m_layout, 0, m_vertices, 0, sizeof(Vertex));
            break;
        case Case::Fill:
            glUseProgram(m_fillProgram);
            glProgramUniform4f(m_fillProgram, glGetUniformLocation(m_fillProgram, "lightDir"), 0.f, 0.f, 1.f,
                               0.f);
            for (int unit = 0; unit < 4; ++unit)
                glBindTextureUnit(GLuint(unit), m_fillTextures[size_t(unit)]);
            fullScreen(rows);
            glUniform4fv(m_fillTransform, 4, rows);
            // The depth test is off by default in GL and is not switched on, so each layer is
            // shaded in full and none is rejected behind an earlier one.
            for (int i = 0; i < kFillDraws; ++i)
                glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            break;
        case Case::ColdCompile:
        case Case::WarmCompile:
        {
            // to_string prints six decimals, which is just the step of 1e-6, so each increment
            // gives a new text: a counter of 12345000 becomes 12345001 and yields " * 13.345001".
            // The factor is never below 1, so it cannot darken the texture to black. A warm round
            // leaves the suffix empty and repeats a text already compiled in open().
            const std::string extra =
                c == Case::ColdCompile ? " * " + std::to_string(1.0 + ++g_unique * 1e-6) : "";
            const GLuint program = link(kVertexGlsl, withExtra(kPixelGlsl, extra).c_str());
            glUseProgram(program);
            glBindTextureUnit(0, m_textures[0]);
            cellQuad(0, rows);
            // The program is new in each round, so the location stored in m_transform does not
            // belong to it and is looked up again.
            glUniform4fv(glGetUniformLocation(program, "transform"), 4, rows);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            // The round is meant to run up to the finished first draw, so the draw is completed
            // before the program goes.
            glFinish();
            // The program is still in use here, so GL only marks it for deletion and frees it once
            // another program takes its place.
            glDeleteProgram(program);
            break;
        }
        case Case::Upload:
        {
            std::vector<uint32_t>& data = m_uploadData;
            if (data.empty())
                data = texels(kUploadSize, 3);
            // Changes one texel in each round, so no two successive uploads carry the same data.
            // The first texel starts with blue at 64 + 180 = 244 and simply counts up.
            data[0] += 1;
            // The texels are written once, as the stand-in's caller writes them
            // into locked memory, then sent.
            m_staging.resize(data.size());
            std::memcpy(m_staging.data(), data.data(), data.size() * 4);
            glTextureSubImage2D(m_upload, 0, 0, 0, kUploadSize, kUploadSize, GL_BGRA, GL_UNSIGNED_BYTE,
                                m_staging.data());
            glUseProgram(m_program);
            glBindTextureUnit(0, m_upload);
            // A 256-texel texture shown on 64 pixels: enough for the draw to depend on the upload,
            // while shading stays a small part of the round.
            placeQuad(100.25f, 100.25f, 64, 64, rows);
            glUniform4fv(m_transform, 4, rows);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            break;
        }
        }
        // GL may return before its work is done. Waiting here puts the rendering inside the timed
        // round, and the other two paths end their frames in the same way.
        glFinish();
    }

    size_t drawnPixels()
    {
        // Read as BGRA bytes, a pixel has its colour in the low 24 bits of the little-endian
        // uint32_t, where countDrawn looks for it.
        std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
        glReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        return countDrawn(pixels);
    }

private:
    // Returns false so that open() can set the message and leave in one statement.
    static bool fail(std::string& error, const std::string& why)
    {
        error = "raw GL: " + why;
        return false;
    }

    // DrawPrimitiveUP's equivalent, the usual streaming idiom: the buffer is
    // orphaned and the vertices written at its start.
    void drawFromMemory()
    {
        // Tells the driver that the old contents are no longer needed. It can then hand out fresh
        // storage and need not wait for earlier draws that still read the buffer.
        glInvalidateBufferData(m_stream);
        glNamedBufferSubData(m_stream, 0, sizeof kQuad, kQuad);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }

    // Compile status is not checked here: a shader that failed to compile makes the link fail, and
    // link() checks that.
    static GLuint compile(GLenum stage, const char* text)
    {
        const GLuint s = glCreateShader(stage);
        glShaderSource(s, 1, &text, nullptr);
        glCompileShader(s);
        return s;
    }

    static GLuint link(const char* vertex, const char* pixel)
    {
        const GLuint vs = compile(GL_VERTEX_SHADER, vertex), ps = compile(GL_FRAGMENT_SHADER, pixel);
        const GLuint p = glCreateProgram();
        glAttachShader(p, vs);
        glAttachShader(p, ps);
        glLinkProgram(p);
        // The shaders are still attached, so this only marks them; they are freed along with the
        // program.
        glDeleteShader(vs);
        glDeleteShader(ps);
        GLint ok = 0;
        glGetProgramiv(p, GL_LINK_STATUS, &ok);
        if (!ok)
        {
            glDeleteProgram(p);
            // 0 is never a valid program name, so open() can test for it.
            return 0;
        }
        return p;
    }

    static GLuint texture(int size, const std::vector<uint32_t>& data)
    {
        GLuint t = 0;
        glCreateTextures(GL_TEXTURE_2D, 1, &t);
        glTextureStorage2D(t, 1, GL_RGBA8, size, size);
        // An A8R8G8B8 value lies in little-endian memory as the bytes B, G, R, A, hence GL_BGRA.
        // The same texel arrays can then feed the Direct3D textures unchanged.
        glTextureSubImage2D(t, 0, 0, 0, size, size, GL_BGRA, GL_UNSIGNED_BYTE, data.data());
        glTextureParameteri(t, GL_TEXTURE_MAX_LEVEL, 0);
        return t;
    }

    SDL_Window* m_window = nullptr;
    SDL_GLContext m_context = nullptr;
    GLuint m_colour = 0, m_depth = 0, m_framebuffer = 0;
    GLuint m_program = 0, m_fillProgram = 0;
    GLint m_transform = -1, m_fillTransform = -1;
    GLuint m_vertices = 0, m_indices = 0, m_stream = 0, m_layout = 0, m_sampler = 0;
    std::vector<GLuint> m_textures, m_fillTextures;
    GLuint m_upload = 0;
    std::vector<uint32_t> m_uploadData, m_staging;
};

// ------------------------------------------------------------------ stand-in
LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

class StandIn
{
public:
    // Builds the same scene resources as RawGl::open through Direct3D 9 calls, with the same
    // seeds, formats and filters. Anything changed in one of the two has to be changed in the
    // other, or the ratio compares different work.
    bool open(std::string& error)
    {
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = windowProc;
        wc.lpszClassName = "LfStandInBenchmark";
        RegisterClassExA(&wc);
        m_window = CreateWindowExA(0, "LfStandInBenchmark", "stand-in", WS_POPUP, 0, 0, kWidth, kHeight,
                                   nullptr, nullptr, nullptr, nullptr);
        m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
        if (!m_window || !m_d3d)
            return fail(error, "no window or Direct3D object");
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = kWidth;
        pp.BackBufferHeight = kHeight;
        // The colour and depth formats correspond to the GL_RGBA8 and GL_DEPTH24_STENCIL8 textures
        // of the raw path.
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = m_window;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        if (FAILED(m_d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, m_window,
                                       D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &m_device)))
            return fail(error, "CreateDevice failed");
        // The device keeps its context current between calls; the benchmark
        // gives it back after the raw GL rounds.
        m_glWindow = SDL_GL_GetCurrentWindow();
        m_glContext = SDL_GL_GetCurrentContext();
        // Needs the device, which creates the shader objects. Each pair gets its own vertex shader
        // object, although the vertex source is the same.
        if (!shaders(withExtra(kPixelHlsl, ""), m_vs, m_ps) || !shaders(kFillPixelHlsl, m_fillVs, m_fillPs))
            return fail(error, "the HLSL programs do not compile");
        const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                              {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                              D3DDECL_END()};
        m_device->CreateVertexDeclaration(elements, &m_declaration);
        m_device->CreateVertexBuffer(sizeof kQuad, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &m_vertices,
                                     nullptr);
        void* p = nullptr;
        // An offset and size of 0 lock the whole buffer.
        m_vertices->Lock(0, 0, &p, 0);
        std::memcpy(p, kQuad, sizeof kQuad);
        m_vertices->Unlock();
        m_device->CreateIndexBuffer(sizeof kQuadIndices, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                    &m_indices, nullptr);
        m_indices->Lock(0, 0, &p, 0);
        std::memcpy(p, kQuadIndices, sizeof kQuadIndices);
        m_indices->Unlock();
        for (int i = 0; i < kSwitchTextures; ++i)
            m_textures.push_back(texture(4, texels(4, uint32_t(i))));
        for (int i = 0; i < 4; ++i)
            m_fillTextures.push_back(texture(256, texels(256, uint32_t(i), i == 0)));
        m_upload = texture(kUploadSize, texels(kUploadSize, 9));
        m_device->SetVertexDeclaration(m_declaration);
        m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        // Depth testing is on by default in Direct3D 9 when there is an automatic depth buffer. It
        // is turned off because the raw path does not test depth either.
        m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        for (DWORD s = 0; s < 4; ++s)
        {
            m_device->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_POINT);
            m_device->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
            m_device->SetSamplerState(s, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
        }
        return true;
    }

    // Skipped when no device was created, and a second call does nothing because m_device is
    // cleared at the end.
    void close()
    {
        if (!m_device)
            return;
        // Releasing resources may call into GL, so the device's own context has to be current
        // first.
        makeCurrent();
        // The objects have different interface types; listing them as IUnknown* lets one loop
        // release them, with null entries passed over.
        for (IUnknown* u : std::vector<IUnknown*>{m_vs, m_ps, m_fillVs, m_fillPs, m_declaration, m_vertices,
                                                  m_indices, m_upload})
            if (u)
                u->Release();
        for (auto* t : m_textures)
            t->Release();
        for (auto* t : m_fillTextures)
            t->Release();
        // The resources created from the device go first, then the device, then the Direct3D
        // object that made it.
        m_device->Release();
        m_d3d->Release();
        DestroyWindow(m_window);
        m_device = nullptr;
    }

    void makeCurrent() { SDL_GL_MakeCurrent(m_glWindow, m_glContext); }

    // Mirrors RawGl::frame step by step. It ends without presenting, so the back buffer still
    // holds the frame when drawnPixels() reads it.
    void frame(Case c)
    {
        m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.f, 0);
        m_device->BeginScene();
        float rows[16];
        switch (c)
        {
        case Case::OneTexture:
        case Case::TextureSwitch:
        case Case::Indexed:
        case Case::DrawUp:
            // The state is set anew in each frame, because other cases leave their own behind: the
            // compile cases unset both shaders, and the upload case binds another texture.
            m_device->SetVertexShader(m_vs);
            m_device->SetPixelShader(m_ps);
            m_device->SetTexture(0, m_textures[0]);
            // In Direct3D 9, DrawPrimitiveUP leaves stream 0 unset, so the stream is bound at the
            // start of a frame and not once in open().
            m_device->SetStreamSource(0, m_vertices, 0, sizeof(Vertex));
            m_device->SetIndices(m_indices);
            for (int i = 0; i < kDrawsPerFrame; ++i)
            {
                cellQuad(i, rows);
                // Registers c0 to c3 are where kVertexHlsl places Transform.
                m_device->SetVertexShaderConstantF(0, rows, 4);
                if (c == Case::TextureSwitch)
                    m_device->SetTexture(0, m_textures[size_t(i % kSwitchTextures)]);
                // Two list triangles read the 6 indices, which refer to 4 vertices starting at 0.
                if (c == Case::Indexed)
                    m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
                else if (c == Case::DrawUp)
                    m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kQuad, sizeof(Vertex));
                else
                    m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
            }
            break;
        case Case::Fill:
        {
            m_device->SetVertexShader(m_fillVs);
            m_device->SetPixelShader(m_fillPs);
            for (DWORD unit = 0; unit < 4; ++unit)
                m_device->SetTexture(unit, m_fillTextures[unit]);
            const float light[4] = {0.f, 0.f, 1.f, 0.f};
            // c0 of the pixel shader, where the fill program keeps LightDir. Pixel and vertex
            // shader constants are numbered separately, so this does not touch the transform.
            m_device->SetPixelShaderConstantF(0, light, 1);
            m_device->SetStreamSource(0, m_vertices, 0, sizeof(Vertex));
            fullScreen(rows);
            m_device->SetVertexShaderConstantF(0, rows, 4);
            for (int i = 0; i < kFillDraws; ++i)
                m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
            // The other cases use stage 0 only. Clearing stages 1 to 3 keeps the fill textures
            // from staying bound during their draws.
            for (DWORD unit = 1; unit < 4; ++unit)
                m_device->SetTexture(unit, nullptr);
            break;
        }
        case Case::ColdCompile:
        case Case::WarmCompile:
        {
            // g_unique is shared with the raw path, so no two cold rounds get the same number, on
            // whichever path they run.
            const std::string extra =
                c == Case::ColdCompile ? " * " + std::to_string(1.0 + ++g_unique * 1e-6) : "";
            IDirect3DVertexShader9* vs = nullptr;
            IDirect3DPixelShader9* ps = nullptr;
            // If either shader fails, nothing is drawn. The frame then reads back 0 pixels instead
            // of 4 and run() reports it.
            if (shaders(withExtra(kPixelHlsl, extra), vs, ps))
            {
                m_device->SetVertexShader(vs);
                m_device->SetPixelShader(ps);
                m_device->SetTexture(0, m_textures[0]);
                m_device->SetStreamSource(0, m_vertices, 0, sizeof(Vertex));
                cellQuad(0, rows);
                m_device->SetVertexShaderConstantF(0, rows, 4);
                m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
                // A Direct3D 9 device holds a reference to the shaders that are set. Unsetting
                // them first means the releases below drop the last references, so the round also
                // pays for destroying them.
                m_device->SetVertexShader(nullptr);
                m_device->SetPixelShader(nullptr);
                vs->Release();
                ps->Release();
            }
            break;
        }
        case Case::Upload:
        {
            if (m_uploadData.empty())
                m_uploadData = texels(kUploadSize, 3);
            m_uploadData[0] += 1;
            D3DLOCKED_RECT locked;
            if (SUCCEEDED(m_upload->LockRect(0, &locked, nullptr, 0)))
            {
                // Copies row by row because the pitch belongs to the driver and may be larger than
                // the 256 x 4 = 1024 bytes of a row.
                for (int y = 0; y < kUploadSize; ++y)
                    std::memcpy(static_cast<uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch),
                                &m_uploadData[size_t(y) * kUploadSize], size_t(kUploadSize) * 4);
                m_upload->UnlockRect(0);
            }
            m_device->SetVertexShader(m_vs);
            m_device->SetPixelShader(m_ps);
            m_device->SetTexture(0, m_upload);
            m_device->SetStreamSource(0, m_vertices, 0, sizeof(Vertex));
            placeQuad(100.25f, 100.25f, 64, 64, rows);
            m_device->SetVertexShaderConstantF(0, rows, 4);
            m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
            break;
        }
        }
        m_device->EndScene();
        glFinish();
    }

    size_t drawnPixels() { return countDrawn(readBackBufferPixels(m_device)); }

private:
    static bool fail(std::string& error, const std::string& why)
    {
        error = "stand-in: " + why;
        return false;
    }

    // Compiles the shared vertex source and the given pixel source, and hands back one reference
    // to each shader, which the caller releases. The vertex shader is compiled anew on each call,
    // as link() does in the raw path.
    bool shaders(const std::string& pixelSource, IDirect3DVertexShader9*& vs, IDirect3DPixelShader9*& ps)
    {
        ID3DXBuffer* code = nullptr;
        ID3DXBuffer* errors = nullptr;
        // Cleared first, because the results of the two Create calls are judged only by the
        // pointers tested at the end.
        vs = nullptr;
        ps = nullptr;
        if (FAILED(D3DXCompileShader(kVertexHlsl, UINT(std::strlen(kVertexHlsl)), nullptr, nullptr, "main",
                                     "vs_2_0", 0, &code, &errors, nullptr)))
            return report(errors);
        m_device->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &vs);
        code->Release();
        if (FAILED(D3DXCompileShader(pixelSource.c_str(), UINT(pixelSource.size()), nullptr, nullptr, "main",
                                     "ps_2_0", 0, &code, &errors, nullptr)))
            return report(errors);
        m_device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &ps);
        code->Release();
        return vs && ps;
    }

    static bool report(ID3DXBuffer* errors)
    {
        // The buffer may be null when the compiler failed without giving a message. The result is
        // always false, so that shaders() can return it directly.
        if (errors)
        {
            fprintf(stderr, "%s\n", static_cast<const char*>(errors->GetBufferPointer()));
            errors->Release();
        }
        return false;
    }

    IDirect3DTexture9* texture(int size, const std::vector<uint32_t>& data)
    {
        IDirect3DTexture9* t = nullptr;
        if (FAILED(m_device->CreateTexture(UINT(size), UINT(size), 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t,
                                           nullptr)))
            return nullptr;
        // The pitch decides where each row starts, so the copy goes row by row even for a 4 x 4
        // texture.
        D3DLOCKED_RECT locked;
        t->LockRect(0, &locked, nullptr, 0);
        for (int y = 0; y < size; ++y)
            std::memcpy(static_cast<uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch),
                        &data[size_t(y) * size_t(size)], size_t(size) * 4);
        t->UnlockRect(0);
        return t;
    }

    HWND m_window = nullptr;
    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_device = nullptr;
    // Borrowed from the device, which created them. They are kept for makeCurrent() only, and
    // close() does not destroy them.
    SDL_Window* m_glWindow = nullptr;
    SDL_GLContext m_glContext = nullptr;
    IDirect3DVertexShader9 *m_vs = nullptr, *m_fillVs = nullptr;
    IDirect3DPixelShader9 *m_ps = nullptr, *m_fillPs = nullptr;
    IDirect3DVertexDeclaration9* m_declaration = nullptr;
    IDirect3DVertexBuffer9* m_vertices = nullptr;
    IDirect3DIndexBuffer9* m_indices = nullptr;
    std::vector<IDirect3DTexture9*> m_textures, m_fillTextures;
    IDirect3DTexture9* m_upload = nullptr;
    std::vector<uint32_t> m_uploadData;
};

// ------------------------------------------------------------------ device layer
// The demo's own route: kestrelgfx (loaded as the executable loads it) on the
// stand-in. The per-draw cases only: the vertex program is the same HLSL, its
// transform set as four registers per draw; the pixel side is the stage that
// shows the texture.
class DeviceLayer
{
public:
    // Sets up a third device with its own window and context. Textures are made directly on the
    // Direct3D device behind the layer, while the shader, vertex buffer and state block go through
    // the layer.
    bool open(std::string& error)
    {
        try
        {
            // Loading reports failure by exception; it is turned into the same message and false
            // that the other two paths return.
            m_driver = Driver3D::loadDriver(KESTREL_LIBRARY);
        }
        catch (const std::exception& e)
        {
            error = std::string("device layer: ") + e.what();
            return false;
        }
        Driver3D::CDisplaySettings settings;
        settings.width = kWidth;
        settings.height = kHeight;
        m_driver->init(settings, "device layer", false, 0);
        IDirect3DDevice9* device = m_driver->getWindow()->device;
        if (!device)
        {
            error = "device layer: no device";
            return false;
        }
        // Taken right after init, while the new device's context is the current one, so that
        // makeCurrent() can come back to it later.
        m_glWindow = SDL_GL_GetCurrentWindow();
        m_glContext = SDL_GL_GetCurrentContext();
        for (int i = 0; i < kSwitchTextures; ++i)
        {
            IDirect3DTexture9* t = nullptr;
            device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr);
            D3DLOCKED_RECT locked;
            const std::vector<uint32_t> data = texels(4, uint32_t(i));
            t->LockRect(0, &locked, nullptr, 0);
            // 16 bytes are one row of four texels of 4 bytes each.
            for (int y = 0; y < 4; ++y)
                std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, &data[size_t(y) * 4], 16);
            t->UnlockRect(0);
            m_textures.push_back(t);
        }
        m_shader = std::make_unique<Driver3D::CVertexShader>(kVertexHlsl, false);
        m_shader->setLanguage(Driver3D::SHADER_LANGUAGE_HLSL);
        m_shader->setProfile("vs_2_0");
        // Position and one 2-float set, as the stand-in's quad.
        m_quad = m_driver->createVertexBuffer(0x800081, 4, Driver3D::BUFFER_MANAGED);
        // Copies 80 bytes in one go, so the buffer's vertex layout has to match Vertex: 20 bytes,
        // position first.
        std::memcpy(m_quad->lock(4), kQuad, sizeof kQuad);
        m_quad->unlock();
        // Depth is switched off here as in the other two paths, so all three do the same work per
        // pixel.
        m_block.enableDepthTest(false);
        m_block.enableDepthWrite(false);
        m_block.cullMode = Driver3D::CULL_NONE;
        // SELECTARG1 passes the first argument on unchanged, so the result is the texture colour
        // alone, as in the pixel programs of the other two paths.
        m_block.setColorStage(0, Driver3D::TA_TEXTURE, Driver3D::TA_DIFFUSE, Driver3D::TOP_SELECTARG1);
        m_block.setAlphaStage(0, Driver3D::TA_TEXTURE, Driver3D::TA_DIFFUSE, Driver3D::TOP_SELECTARG1);
        return true;
    }

    void close()
    {
        if (!m_driver)
            return;
        makeCurrent();
        // The buffer, shader and textures live on the driver's device, so they go before
        // shutdown() takes it away.
        delete m_quad;
        m_shader.reset();
        for (auto* t : m_textures)
            t->Release();
        m_driver->shutdown();
        delete m_driver;
        m_driver = nullptr;
    }

    void makeCurrent() { SDL_GL_MakeCurrent(m_glWindow, m_glContext); }

    // Knows only the two cases it is registered for: TextureSwitch changes textures, and any other
    // value is drawn like OneTexture.
    void frame(Case c)
    {
        IDirect3DDevice9* device = m_driver->getWindow()->device;
        m_driver->beginScene();
        m_driver->clear(Driver3D::CLEAR_COLOR, Util::CRGBA(0, 0, 0, 0), 1.f, 0);
        m_driver->setStateBlock(m_block);
        m_driver->setVertexShader(m_shader.get());
        m_driver->setVertexBuffer(m_quad);
        // Set on the device itself, since these textures were created there and the layer has no
        // object for them.
        device->SetTexture(0, m_textures[0]);
        float rows[16];
        for (int i = 0; i < kDrawsPerFrame; ++i)
        {
            cellQuad(i, rows);
            for (uint32_t r = 0; r < 4; ++r)
                m_driver->setVertexShaderConstant(r, rows + 4 * r);
            if (c == Case::TextureSwitch)
                device->SetTexture(0, m_textures[size_t(i % kSwitchTextures)]);
            m_driver->drawTriStrip(0, 2);
        }
        m_driver->endScene();
        m_driver->setVertexShader(nullptr);
        glFinish();
    }

    size_t drawnPixels()
    {
        Util::CBitmap frame;
        // A failed read-back counts as 0 pixels, which cannot match the expected count, so run()
        // reports an error.
        if (!m_driver->readBackBuffer(frame))
            return 0;
        size_t drawn = 0;
        for (uint32_t y = 0; y < frame.getHeight(); ++y)
            for (uint32_t x = 0; x < frame.getWidth(); ++x)
                drawn += (frame.getPixel(x, y) & 0xFFFFFFu) != 0;
        return drawn;
    }

private:
    Driver3D::IDriver* m_driver = nullptr;
    SDL_Window* m_glWindow = nullptr;
    SDL_GLContext m_glContext = nullptr;
    std::vector<IDirect3DTexture9*> m_textures;
    std::unique_ptr<Driver3D::CVertexShader> m_shader;
    Driver3D::IVertexBuffer* m_quad = nullptr;
    Driver3D::CStateBlock m_block;
};

// Freed memory stays with the process, and the heap is grown and touched once
// now, so the scene memory llvmpipe takes and frees every frame comes from
// pages already mapped, for every path alike (see the top). Blocks below the
// mmap threshold come from the heap and coalesce back into it when freed.
void prepareHeap()
{
    constexpr size_t kBlock = size_t(16) << 20;
    constexpr int kBlocks = 24; // 384 MB, several frames of the largest case
    // 1 GB: the free top of the heap is returned to the kernel only when it grows beyond that.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    // 32 MB, twice the block size, so the 16 MB blocks below are taken from the heap. If they were
    // mapped separately, free() would unmap them and nothing would stay warm.
    mallopt(M_MMAP_THRESHOLD, int(2 * kBlock));
    std::vector<void*> blocks;
    // The blocks are all held until the loop ends. Freeing each at once would give the same 16 MB
    // back every time, and the heap would not grow.
    for (int i = 0; i < kBlocks; ++i)
        if (auto* block = static_cast<volatile char*>(std::malloc(kBlock)))
        {
            // One write per 4096-byte page is enough for the kernel to back it with memory; malloc
            // alone only reserves the addresses.
            for (size_t at = 0; at < kBlock; at += 4096) // volatile: the touch is not optimised away
                block[at] = 0;
            blocks.push_back(const_cast<char*>(block));
        }
    for (void* block : blocks)
        std::free(block);
}

// Global so that the benchmark lambdas can refer to them. They do nothing until main opens them.
RawGl g_raw;
StandIn g_standIn;
DeviceLayer g_deviceLayer;

// Runs rounds of one case on one path; the last frame's pixels are checked.
template <class Path> void run(benchmark::State& state, Path& path, Case c)
{
    // Interleaving may have run another path just before, leaving its context current.
    path.makeCurrent();
    for (auto _ : state)
        path.frame(c);
    // Read-back and counting come after the loop, so they are not part of the measured time.
    const size_t drawn = path.drawnPixels(), want = expectedPixels(c);
    if (drawn != want)
        state.SkipWithError(
            ("drew " + std::to_string(drawn) + " pixels, expected " + std::to_string(want)).c_str());
}

// Console output plus the ratio of medians per case once every run is in.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // The key is the registered name, such as "PerDraw/OneTexture/RawGL", without the suffixes
        // the library adds for settings like repetitions. Medians exist only when a benchmark is
        // repeated.
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median" && !r.error_occurred)
                m_medians[r.run_name.function_name] = r.GetAdjustedRealTime();
    }

    // Called after the last run, when the medians from the interleaved paths have all been
    // collected.
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const char* threads = std::getenv("LP_NUM_THREADS");
        printf("\nRatio of medians to raw GL, stand-in (and device layer) (LP_NUM_THREADS=%s):\n",
               threads ? threads : "default");
        for (Case c : {Case::OneTexture, Case::TextureSwitch, Case::Indexed, Case::DrawUp, Case::Fill,
                       Case::ColdCompile, Case::WarmCompile, Case::Upload})
        {
            const std::string name = caseName(c);
            const auto raw = m_medians.find(name + "/RawGL"), standIn = m_medians.find(name + "/StandIn");
            const auto layer = m_medians.find(name + "/DeviceLayer");
            // A command-line filter or a failed run can leave a side without a median. The test
            // for zero also keeps the divisions below valid.
            if (raw == m_medians.end() || standIn == m_medians.end() || raw->second <= 0)
                printf("  %-26s  (no result)\n", name.c_str());
            else if (layer == m_medians.end())
                printf("  %-26s  %.3f\n", name.c_str(), standIn->second / raw->second);
            else
                printf("  %-26s  %.3f   device layer %.3f\n", name.c_str(), standIn->second / raw->second,
                       layer->second / raw->second);
        }
    }

private:
    std::map<std::string, double> m_medians;
};
} // namespace

int main(int argc, char** argv)
{
    // The last argument 0 keeps a value already in the environment. It has to be set before
    // SDL_Init, which picks the video driver.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    SDL_Init(SDL_INIT_VIDEO);
    // Comes before the first context is made, so that the allocations of all three paths draw on
    // the prepared heap.
    prepareHeap();
    std::string error;
    // Stops at the first path that fails to open, so the message printed is from that one.
    if (!g_standIn.open(error) || !g_raw.open(error) || !g_deviceLayer.open(error))
    {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Untimed frames of each drawing case on every path first, so first-use
    // costs (llvmpipe's shader variants, scenes, texture residency) stay out
    // of the rounds.
    for (Case c : {Case::OneTexture, Case::TextureSwitch, Case::Indexed, Case::DrawUp, Case::Fill})
        for (int warm = 0; warm < 2; ++warm)
        {
            g_raw.makeCurrent();
            g_raw.frame(c);
            g_standIn.makeCurrent();
            g_standIn.frame(c);
            // The device layer takes part in these two cases only, here as in the registration
            // below.
            if (c == Case::OneTexture || c == Case::TextureSwitch)
            {
                g_deviceLayer.makeCurrent();
                g_deviceLayer.frame(c);
            }
        }
    for (Case c : {Case::OneTexture, Case::TextureSwitch, Case::Indexed, Case::DrawUp, Case::Fill,
                   Case::ColdCompile, Case::WarmCompile, Case::Upload})
    {
        const std::string name = caseName(c);
        // The case is captured by value, because the lambda runs long after this loop variable is
        // gone.
        benchmark::RegisterBenchmark((name + "/RawGL").c_str(),
                                     [c](benchmark::State& s) { run(s, g_raw, c); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/StandIn").c_str(),
                                     [c](benchmark::State& s) { run(s, g_standIn, c); })
            ->Unit(benchmark::kMillisecond);
        if (c == Case::OneTexture || c == Case::TextureSwitch)
            benchmark::RegisterBenchmark((name + "/DeviceLayer").c_str(),
                                         [c](benchmark::State& s) { run(s, g_deviceLayer, c); })
                ->Unit(benchmark::kMillisecond);
    }
    // Defaults: 15 interleaved rounds of each, short ones (the machine is
    // shared), medians reported.
    std::vector<char*> args(argv, argv + argc);
    // These strings must outlive benchmark::Initialize, since args holds pointers into them.
    std::string minTime = "--benchmark_min_time=0.05", repetitions = "--benchmark_repetitions=15",
                interleave = "--benchmark_enable_random_interleaving=true",
                aggregates = "--benchmark_report_aggregates_only=true";
    bool hasRepetitions = false;
    // Compares 23 characters, the length of "--benchmark_repetitions", so the flag is recognised
    // whatever value follows it.
    for (int i = 1; i < argc; ++i)
        hasRepetitions = hasRepetitions || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    // The defaults go in right after the program name, ahead of the user's flags, so a flag given
    // on the command line is parsed later and wins. Giving a repetition count drops all four
    // defaults; with a count of 1 there are no medians, and the ratios print as "(no result)".
    if (!hasRepetitions)
        args.insert(args.begin() + 1, {&minTime[0], &repetitions[0], &interleave[0], &aggregates[0]});
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Each close() makes its own context current before freeing anything, and all of them must
    // come before SDL_Quit, which shuts down the video system the contexts belong to.
    g_deviceLayer.close();
    g_raw.close();
    g_standIn.close();
    SDL_Quit();
    return 0;
}
