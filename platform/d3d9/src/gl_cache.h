// What GL currently holds for the device's raster state, vertex layout, buffer
// bindings and framebuffer attachments, so only changes reach GL. The raster
// part is invalidated (valid = false) after anything that sets GL state behind
// the cache's back (a device reset); everything that names a GL object is
// forgotten when the stand-in deleted one, as GL may hand the name out again.
#pragma once

#include "gl_api.h"

#include <array>
#include <cstdint>
#include <map>
#include <tuple>

namespace D3D9Impl
{
struct GLRaster
{
    bool depthTest = false;
    bool depthWrite = true;
    GLenum depthFunc = GL_LESS;
    bool cull = false;
    GLenum cullFace = GL_BACK;
    GLenum frontFace = GL_CCW;
    GLenum polygonMode = GL_FILL;
    bool blend = false;
    GLenum srcRgb = GL_ONE, dstRgb = GL_ZERO, srcAlpha = GL_ONE, dstAlpha = GL_ZERO;
    GLenum eqRgb = GL_FUNC_ADD, eqAlpha = GL_FUNC_ADD;
    std::array<float, 4> blendColor = {0, 0, 0, 0};
    bool stencil = false;
    GLenum frontFunc = GL_ALWAYS, backFunc = GL_ALWAYS;
    GLint stencilRef = 0;
    GLuint stencilMask = ~0u, stencilWriteMask = ~0u;
    // GL holds a reference and a compare mask per face; what the device wants
    // is one pair (stencilRef, stencilMask), what GL holds on the back face is
    // recorded here.
    GLint backStencilRef = 0;
    GLuint backStencilMask = ~0u;
    std::array<GLenum, 3> frontOps = {GL_KEEP, GL_KEEP, GL_KEEP};
    std::array<GLenum, 3> backOps = {GL_KEEP, GL_KEEP, GL_KEEP};
    std::array<unsigned, 4> colorMask = {15, 15, 15, 15};
    bool scissor = false;
    std::array<int, 4> scissorRect = {0, 0, 0, 0};
    std::array<float, 4> viewport = {0, 0, 0, 0};
    std::array<float, 2> depthRange = {0, 1};
    float offsetFactor = 0, offsetUnits = 0;
    float pointSize = 1;
    unsigned clipMask = 0;
    bool dither = false;

    // What Clear, ColorFill, StretchRect and Present set behind the draw
    // path's back, recorded so that only those values are sent again (the
    // caller also marks the raster state dirty, so the next draw compares).
    void scissorSet(bool on) { scissor = on; }
    void scissorSet(int x, int y, int w, int h)
    {
        scissor = true;
        scissorRect = {x, y, w, h};
    }
    void allColourWritten() { colorMask = {15, 15, 15, 15}; }
};

// Texture and buffer names bound to units and vertex streams. GL unbinds an
// object it deletes and may hand its name out again, so the bindings are
// forgotten whenever the stand-in deleted one (glObjectsDeleted changed).
struct GLBindings
{
    uint64_t deletions = 0;
    std::array<GLuint, 8> textures = {};
    struct Stream
    {
        GLuint buffer = 0;
        GLintptr offset = 0;
        GLsizei stride = 0;
    };
    std::array<Stream, 8> streams = {};
    GLuint indices = 0;
    // Framebuffer attachments: texture, level and cube face (-1: not a
    // layer) per colour target, then depth with its attachment point.
    struct Attachment
    {
        GLuint texture = 0;
        GLint level = 0;
        GLint layer = -1;
        GLenum point = GL_NONE;
        bool operator!=(const Attachment& o) const
        {
            return texture != o.texture || level != o.level || layer != o.layer || point != o.point;
        }
    };
    std::array<Attachment, 4> colour = {};
    Attachment depth;
    std::array<GLenum, 4> drawBuffers = {~0u, ~0u, ~0u, ~0u}; // not known until first sent
    GLuint drawFramebuffer = 0;
};

// One generic vertex attribute of the device's vertex array, and the current
// value GL feeds it while disabled. -1 / ~0u: not known.
struct GLAttribute
{
    int enabled = -1;
    struct Format
    {
        GLint size = -1;
        GLenum type = 0;
        GLboolean normalized = GL_FALSE;
        bool integer = false;
        GLuint offset = 0;
        bool operator!=(const Format& o) const
        {
            return size != o.size || type != o.type || normalized != o.normalized || integer != o.integer ||
                   offset != o.offset;
        }
    } format;
    GLuint binding = ~0u;
    int constant = -1; // 0: float (0, 0, 0, 1), 1: integer (0, 0, 0, 0)
};

// The parameters of a sampler object. The device keeps one object per
// distinct set, made once with its parameters and never changed, and binds it
// to every unit whose sampler states ask for it (the device owns them for its
// whole life, so no name can go stale).
struct GLSampler
{
    std::array<GLint, 3> wrap = {};
    std::array<float, 4> border = {};
    GLint magFilter = 0, minFilter = 0;
    float anisotropy = 0, lodBias = 0, minLod = 0;
    bool compare = false; // depth comparison (GL_COMPARE_REF_TO_TEXTURE, less-equal)

    bool operator<(const GLSampler& o) const
    {
        return std::tie(wrap, border, magFilter, minFilter, anisotropy, lodBias, minLod, compare) <
               std::tie(o.wrap, o.border, o.magFilter, o.minFilter, o.anisotropy, o.lodBias, o.minLod,
                        o.compare);
    }
};

// GL calls made to set the vertex layout, bind buffers and bind the
// framebuffer, and a few others, for the tests.
struct GLBindingCalls
{
    unsigned vertexLayout = 0;
    unsigned buffers = 0;
    unsigned framebuffer = 0;
    unsigned stencilSeparate = 0;   // glStencilFuncSeparate / glStencilOpSeparate
    unsigned stencilState = 0;      // every glStencilFunc* and glStencilOp*
    unsigned samplerParameters = 0; // glSamplerParameter*
    unsigned pixelStore = 0;        // glPixelStorei
    unsigned uniformQueries = 0;    // what a linked program's uniform locations took
};

// Pixel-store parameters of the context, from GL's values for a new one.
struct GLPixelStore
{
    GLint unpackAlignment = 4, unpackRowLength = 0, unpackImageHeight = 0;
    GLint packAlignment = 4, packRowLength = 0;

    // The field that holds `name`, null for a parameter not kept here.
    GLint* find(GLenum name)
    {
        switch (name)
        {
        case GL_UNPACK_ALIGNMENT:
            return &unpackAlignment;
        case GL_UNPACK_ROW_LENGTH:
            return &unpackRowLength;
        case GL_UNPACK_IMAGE_HEIGHT:
            return &unpackImageHeight;
        case GL_PACK_ALIGNMENT:
            return &packAlignment;
        case GL_PACK_ROW_LENGTH:
            return &packRowLength;
        default:
            return nullptr;
        }
    }
};

struct CDeviceGLCache
{
    bool valid = false;
    GLRaster raster;
    GLuint program = 0;
    GLBindings bound;
    std::array<GLAttribute, 16> attributes = {};
    std::array<GLSampler, 8> samplerStates = {}; // what each unit's sampler states ask for
    std::array<GLuint, 8> samplers = {};         // sampler object bound per unit (0: none known)
    std::map<GLSampler, GLuint> samplerObjects;  // every one the device made, by parameters
    GLPixelStore pixelStore;                     // nothing else sets it, so it stays valid through a reset
    GLBindingCalls calls;
};

// glPixelStorei for the context that is current, sent only when it changes the
// value the current device's context holds (every pixel-store change of the
// stand-in goes through here).
void pixelStore(GLenum name, GLint value);

// Count of textures and buffers the stand-in deleted, in every context.
inline uint64_t glObjectsDeleted = 0;
} // namespace D3D9Impl
