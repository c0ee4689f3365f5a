// What GL currently holds for the device's raster state, so only changes reach
// GL. Invalidated (valid = false) after anything that sets GL state behind the
// cache's back (Clear, StretchRect).
#pragma once

#include "gl_api.h"

#include <array>
#include <cstdint>

namespace D3D9Impl
{
struct GLRaster
{
    bool depthTest = false;
    bool depthWrite = true;
    GLenum depthFunc = GL_LESS;
    bool cull = false;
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
};

struct CDeviceGLCache
{
    bool valid = false;
    GLRaster raster;
    GLuint program = 0;
    GLBindings bound;
};

// Count of textures and buffers the stand-in deleted, in every context.
inline uint64_t glObjectsDeleted = 0;
} // namespace D3D9Impl
