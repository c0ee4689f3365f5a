// Texture and surface formats: how each Direct3D format is laid out in locked
// memory and which GL format holds it.
//
// Locked memory keeps Direct3D's byte layout (D3DCOLOR as B,G,R,A bytes, rows
// of width x bytesPerPixel, row 0 = v 0); the GL upload/download format and
// type are chosen so GL reads and writes exactly those bytes, and missing
// channels are supplied by texture swizzles (X formats read alpha 1, L8 is
// grey, A8 is black with alpha).
#pragma once

#include "d3d9.h"
#include "gl_api.h"

namespace D3D9Impl
{
struct FormatInfo
{
    D3DFORMAT format = D3DFMT_UNKNOWN;
    unsigned bytesPerPixel = 0;
    GLenum internalFormat = 0;
    GLenum uploadFormat = 0;
    GLenum uploadType = 0;
    GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
    bool renderable = false; // usable as a colour render target
    bool depth = false;      // depth/stencil format
    bool filterable = true;
    bool blendable = true;
};

// Null for a format the stand-in does not hold.
const FormatInfo* formatInfo(D3DFORMAT format);
} // namespace D3D9Impl
