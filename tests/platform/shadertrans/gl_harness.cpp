/*
 * Opens a hidden SDL window with an OpenGL 4.5 core context, looks up the GL functions at run time
 * and draws pairs of translated programs into an offscreen texture. The constructor has to succeed
 * before texture() or draw() is called, because both use the function table without a check.
 * Texture bindings stay in the context, so textures set once serve later draws. draw() compiles,
 * links, uploads constants and vertices, draws, and copies the target into m_pixels, where pixel()
 * reads it. Setup, compile and link failures leave their text in m_error.
 */
#include "gl_harness.h"

#include <cstring>
#include <dlfcn.h>
#include <initializer_list>

namespace
{

// Stand in for a GL header, which is not included; the sizes have to match GL's binary interface,
// since the function pointers below are called with them.
typedef unsigned GLenum;
typedef unsigned GLuint;
typedef int GLint;
typedef int GLsizei;
typedef float GLfloat;
typedef char GLchar;
typedef ptrdiff_t GLsizeiptr;

const GLenum VERTEX_SHADER = 0x8B31, FRAGMENT_SHADER = 0x8B30, COMPILE_STATUS = 0x8B81, LINK_STATUS = 0x8B82;
const GLenum ARRAY_BUFFER = 0x8892, STATIC_DRAW = 0x88E4, FLOAT = 0x1406, TRIANGLE_STRIP = 0x0005;
const GLenum FRAMEBUFFER = 0x8D40, COLOR_ATTACHMENT0 = 0x8CE0, TEXTURE_2D = 0x0DE1, RGBA = 0x1908,
             RGBA8 = 0x8058, UNSIGNED_BYTE = 0x1401, TEXTURE_MIN_FILTER = 0x2801, TEXTURE_MAG_FILTER = 0x2800,
             NEAREST = 0x2600, TEXTURE0 = 0x84C0, COLOR_BUFFER_BIT = 0x4000, UPPER_LEFT = 0x8CA2,
             ZERO_TO_ONE = 0x935F;

} // namespace

// Table of GL entry points, each named as in GL without the "gl" prefix. A pointer stays null
// until the constructor loads it, so a new function needs a line here and a LOAD there.
struct GlHarness::Gl
{
#define GLF(ret, name, ...) ret (*name)(__VA_ARGS__) = nullptr;
    GLF(GLuint, CreateShader, GLenum)
    GLF(void, ShaderSource, GLuint, GLsizei, const GLchar* const*, const GLint*)
    GLF(void, CompileShader, GLuint)
    GLF(void, GetShaderiv, GLuint, GLenum, GLint*)
    GLF(void, GetShaderInfoLog, GLuint, GLsizei, GLsizei*, GLchar*)
    GLF(GLuint, CreateProgram)
    GLF(void, AttachShader, GLuint, GLuint)
    GLF(void, LinkProgram, GLuint)
    GLF(void, GetProgramiv, GLuint, GLenum, GLint*)
    GLF(void, GetProgramInfoLog, GLuint, GLsizei, GLsizei*, GLchar*)
    GLF(void, UseProgram, GLuint)
    GLF(GLint, GetUniformLocation, GLuint, const GLchar*)
    GLF(void, Uniform4fv, GLint, GLsizei, const GLfloat*)
    GLF(void, GenVertexArrays, GLsizei, GLuint*)
    GLF(void, BindVertexArray, GLuint)
    GLF(void, GenBuffers, GLsizei, GLuint*)
    GLF(void, BindBuffer, GLenum, GLuint)
    GLF(void, BufferData, GLenum, GLsizeiptr, const void*, GLenum)
    GLF(void, VertexAttribPointer, GLuint, GLint, GLenum, unsigned char, GLsizei, const void*)
    GLF(void, EnableVertexAttribArray, GLuint)
    GLF(void, GenFramebuffers, GLsizei, GLuint*)
    GLF(void, BindFramebuffer, GLenum, GLuint)
    GLF(void, FramebufferTexture2D, GLenum, GLenum, GLenum, GLuint, GLint)
    GLF(void, GenTextures, GLsizei, GLuint*)
    GLF(void, BindTexture, GLenum, GLuint)
    GLF(void, ActiveTexture, GLenum)
    GLF(void, TexImage2D, GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*)
    GLF(void, TexParameteri, GLenum, GLenum, GLint)
    GLF(void, Viewport, GLint, GLint, GLsizei, GLsizei)
    GLF(void, ClearColor, GLfloat, GLfloat, GLfloat, GLfloat)
    GLF(void, Clear, GLenum)
    GLF(void, DrawArrays, GLenum, GLint, GLsizei)
    GLF(void, ReadPixels, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*)
    GLF(void, ClipControl, GLenum, GLenum)
#undef GLF
};

GlHarness::GlHarness()
{
    // Keep Mesa's driver loaded to the end, so the leak checker can name the
    // allocations it keeps for the life of the process (suppressed by name).
    for (const char* lib : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "libEGL_mesa.so.0", "libGLX_mesa.so.0",
                            "libglapi.so.0", "libgbm.so.1"})
        dlopen(lib, RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL);
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
    {
        m_error = SDL_GetError();
        return;
    }
    // The attributes have to be set before the window is created. Version 4.5 is the first with
    // glClipControl in core, and the epilogue shaders in draw() ask for GLSL 450.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    m_window = SDL_CreateWindow("shadertrans", 0, 0, size, size, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    // A failed window also gives a null context, so the one test below covers both failures.
    m_context = m_window ? SDL_GL_CreateContext(m_window) : nullptr;
    if (!m_context)
    {
        m_error = SDL_GetError();
        return;
    }
    m_gl = new Gl;
// Builds the "gl" name from the member's name and casts to that member's own type. It runs after
// the context is created, as function lookup may depend on the current context.
#define LOAD(name) m_gl->name = reinterpret_cast<decltype(m_gl->name)>(SDL_GL_GetProcAddress("gl" #name));
    LOAD(CreateShader)
    LOAD(ShaderSource) LOAD(CompileShader) LOAD(GetShaderiv) LOAD(GetShaderInfoLog) LOAD(CreateProgram)
        LOAD(AttachShader) LOAD(LinkProgram) LOAD(GetProgramiv) LOAD(GetProgramInfoLog) LOAD(UseProgram)
            LOAD(GetUniformLocation) LOAD(Uniform4fv) LOAD(GenVertexArrays) LOAD(BindVertexArray)
                LOAD(GenBuffers) LOAD(BindBuffer) LOAD(BufferData) LOAD(VertexAttribPointer)
                    LOAD(EnableVertexAttribArray) LOAD(GenFramebuffers) LOAD(BindFramebuffer)
                        LOAD(FramebufferTexture2D) LOAD(GenTextures) LOAD(BindTexture) LOAD(ActiveTexture)
                            LOAD(TexImage2D) LOAD(TexParameteri) LOAD(Viewport) LOAD(ClearColor) LOAD(Clear)
                                LOAD(DrawArrays) LOAD(ReadPixels) LOAD(ClipControl)
#undef LOAD
                                    Gl& g = *m_gl;
    g.GenTextures(1, &m_colour);
    g.BindTexture(TEXTURE_2D, m_colour);
    // The null pointer allocates storage without contents; draw() clears the target before
    // drawing.
    g.TexImage2D(TEXTURE_2D, 0, GLint(RGBA8), size, size, 0, RGBA, UNSIGNED_BYTE, nullptr);
    g.GenFramebuffers(1, &m_fbo);
    g.BindFramebuffer(FRAMEBUFFER, m_fbo);
    g.FramebufferTexture2D(FRAMEBUFFER, COLOR_ATTACHMENT0, TEXTURE_2D, m_colour, 0);
    // The device's conventions: D3D clip space, y = +1 on memory row 0.
    g.ClipControl(UPPER_LEFT, ZERO_TO_ONE);
    // Set last, so ok() is false after either early return.
    m_ok = true;
}

GlHarness::~GlHarness()
{
    // Frees just the pointer table; the GL objects go with the context. The context is deleted
    // before the window it was made for, and the checks allow for a constructor that stopped
    // early.
    delete m_gl;
    if (m_context)
        SDL_GL_DeleteContext(m_context);
    if (m_window)
        SDL_DestroyWindow(m_window);
}

void GlHarness::texture(int unit, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    Gl& gl = *m_gl;
    GLuint t;
    gl.GenTextures(1, &t);
    gl.ActiveTexture(TEXTURE0 + GLenum(unit));
    gl.BindTexture(TEXTURE_2D, t);
    const uint8_t texel[4] = {r, g, b, a};
    gl.TexImage2D(TEXTURE_2D, 0, GLint(RGBA8), 1, 1, 0, RGBA, UNSIGNED_BYTE, texel);
    // The default minifying filter reads mipmaps. With level 0 alone the texture would be
    // incomplete and would not return its texel.
    gl.TexParameteri(TEXTURE_2D, TEXTURE_MIN_FILTER, GLint(NEAREST));
    gl.TexParameteri(TEXTURE_2D, TEXTURE_MAG_FILTER, GLint(NEAREST));
    m_textures[unit] = t;
}

bool GlHarness::draw(const ShaderTrans::Program& vs, const ShaderTrans::Program& ps,
                     const std::vector<Attribute>& attributes, int vertexCount,
                     const std::vector<float>& vertexConstants, const std::vector<float>& pixelConstants)
{
    Gl& g = *m_gl;
    // Compiles one shader object into `out`. On failure m_error gets the log followed by the
    // source, so the log's line numbers can be looked up.
    auto shader = [&](GLenum kind, const std::string& text, GLuint& out)
    {
        out = g.CreateShader(kind);
        const char* s = text.c_str();
        g.ShaderSource(out, 1, &s, nullptr);
        g.CompileShader(out);
        GLint status = 0;
        g.GetShaderiv(out, COMPILE_STATUS, &status);
        if (!status)
        {
            char log[4096] = {};
            g.GetShaderInfoLog(out, sizeof log, nullptr, log);
            m_error = std::string(log) + "\n" + text;
            return false;
        }
        return true;
    };
    GLuint v, p, ve, pe;
    // The translated programs call an epilogue function that they do not define. These extra
    // shader objects supply the bodies at link time: the vertex one does nothing, the pixel one
    // returns its colour unchanged. The || chain stops at the first failure, whose message is
    // kept.
    if (!shader(VERTEX_SHADER, vs.glsl, v) || !shader(FRAGMENT_SHADER, ps.glsl, p) ||
        !shader(VERTEX_SHADER, "#version 450 core\nvoid lf_vertexEpilogue() {}\n", ve) ||
        !shader(FRAGMENT_SHADER, "#version 450 core\nvec4 lf_pixelEpilogue(vec4 c) { return c; }\n", pe))
        return false;
    GLuint prog = g.CreateProgram();
    for (GLuint s : {v, p, ve, pe})
        g.AttachShader(prog, s);
    g.LinkProgram(prog);
    GLint linked = 0;
    g.GetProgramiv(prog, LINK_STATUS, &linked);
    if (!linked)
    {
        char log[4096] = {};
        g.GetProgramInfoLog(prog, sizeof log, nullptr, log);
        m_error = log;
        return false;
    }
    g.UseProgram(prog);
    // The count is in four-float registers: 16 floats upload 4. The program has to be in use
    // already, since glUniform acts on the current one.
    if (!vertexConstants.empty())
        g.Uniform4fv(g.GetUniformLocation(prog, "lf_vc"), GLsizei(vertexConstants.size() / 4),
                     vertexConstants.data());
    if (!pixelConstants.empty())
        g.Uniform4fv(g.GetUniformLocation(prog, "lf_pc"), GLsizei(pixelConstants.size() / 4),
                     pixelConstants.data());
    // A core context needs a vertex array object to draw, and a new one carries no attributes over
    // from an earlier draw.
    GLuint vao;
    g.GenVertexArrays(1, &vao);
    g.BindVertexArray(vao);
    // Attributes are matched to the program's inputs by usage and index. One that the program does
    // not read is skipped, so callers may pass extra sets.
    for (const Attribute& a : attributes)
        for (const ShaderTrans::VertexInput& in : vs.inputs)
            if (in.usage == a.usage && in.usageIndex == a.usageIndex)
            {
                GLuint buffer;
                g.GenBuffers(1, &buffer);
                g.BindBuffer(ARRAY_BUFFER, buffer);
                g.BufferData(ARRAY_BUFFER, GLsizeiptr(a.values.size() * 4), a.values.data(), STATIC_DRAW);
                // Four tightly packed floats per vertex, hence the stride of 16 bytes.
                g.VertexAttribPointer(in.location, 4, FLOAT, 0, 16, nullptr);
                g.EnableVertexAttribArray(in.location);
            }
    g.BindFramebuffer(FRAMEBUFFER, m_fbo);
    g.Viewport(0, 0, size, size);
    g.ClearColor(0, 0, 0, 0);
    g.Clear(COLOR_BUFFER_BIT);
    g.DrawArrays(TRIANGLE_STRIP, 0, vertexCount);
    m_pixels.assign(size_t(size) * size * 4, 0);
    // Rows are 32 * 4 = 128 bytes, a multiple of GL's default 4-byte pack alignment, so they
    // arrive without padding. The upper-left clip origin makes row 0 the top of the image.
    g.ReadPixels(0, 0, size, size, RGBA, UNSIGNED_BYTE, m_pixels.data());
    return true;
}
