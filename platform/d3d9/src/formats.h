// Texture and surface formats: how each Direct3D format is laid out in locked
// memory and which GL format holds it.
//
// Locked memory keeps Direct3D's byte layout (D3DCOLOR as B,G,R,A bytes, rows
// of width x bytesPerPixel, row 0 = v 0); the GL upload/download format and
// type are chosen so GL reads and writes exactly those bytes, and missing
// channels are supplied by texture swizzles (X formats read alpha 1, L8 is
// grey, A8 is black with alpha). Block-compressed formats (DXT1/3/5) keep
// their 4 x 4 blocks in locked memory, a row of blocks per pitch; GL holds
// them decoded as RGBA8 (uploadFormat/uploadType describe the decoded texels).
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
    unsigned blockBytes = 0; // bytes of a 4 x 4 block; 0 when not block-compressed

    // Bytes of one row of texels (of blocks when compressed) in locked memory.
    unsigned rowPitch(unsigned width) const
    {
        return blockBytes ? ((width + 3) / 4) * blockBytes : width * bytesPerPixel;
    }
    // Rows of that pitch that hold `height` texel rows.
    unsigned rows(unsigned height) const { return blockBytes ? (height + 3) / 4 : height; }
};

// Null for a format the stand-in does not hold.
const FormatInfo* formatInfo(D3DFORMAT format);
} // namespace D3D9Impl
