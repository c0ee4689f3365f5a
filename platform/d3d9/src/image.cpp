// Pixel storage of textures and surfaces (see image.h).
#include "image.h"
#include "exit_guard.h"

#include "block_decoder.h"
#include "gl_cache.h"

#include <algorithm>
#include <cstring>

namespace D3D9Impl
{
CImage::CImage(Kind kind, const FormatInfo& format, unsigned width, unsigned height, unsigned depth,
               unsigned levels, bool gpu)
    : m_kind(kind), m_format(&format), m_width(width), m_height(height),
      m_depth(kind == Kind::Volume ? depth : 1), m_levels(levels)
{
    m_subs.resize((kind == Kind::Cube ? 6 : 1) * levels);
    if (!gpu)
        return;
    glCreateTextures(target(), 1, &m_texture);
    if (kind == Kind::Volume)
        glTextureStorage3D(m_texture, GLsizei(levels), format.internalFormat, GLsizei(width), GLsizei(height),
                           GLsizei(m_depth));
    else
        glTextureStorage2D(m_texture, GLsizei(levels), format.internalFormat, GLsizei(width),
                           GLsizei(height));
    glTextureParameteri(m_texture, GL_TEXTURE_MAX_LEVEL, GLint(levels - 1));
    if (!format.depth)
        glTextureParameteriv(m_texture, GL_TEXTURE_SWIZZLE_RGBA, format.swizzle);
}

CImage::~CImage()
{
    if (m_texture && !exitBegun())
    {
        glDeleteTextures(1, &m_texture);
        ++glObjectsDeleted;
    }
}

GLenum CImage::target() const
{
    switch (m_kind)
    {
    case Kind::Cube:
        return GL_TEXTURE_CUBE_MAP;
    case Kind::Volume:
        return GL_TEXTURE_3D;
    default:
        return GL_TEXTURE_2D;
    }
}

unsigned CImage::width(unsigned level) const
{
    return std::max(1u, m_width >> level);
}

unsigned CImage::height(unsigned level) const
{
    return std::max(1u, m_height >> level);
}

unsigned CImage::depth(unsigned level) const
{
    return std::max(1u, m_depth >> level);
}

uint8_t* CImage::lock(unsigned sub, bool readOnly, bool discard, const Region* region)
{
    Sub& s = m_subs[sub];
    if (s.locked)
        return nullptr;
    const unsigned level = levelOf(sub);
    const size_t bytes = size_t(slicePitch(level)) * depth(level);
    if (s.bytes.size() != bytes)
        s.bytes.assign(bytes, 0);
    // A discarding lock leaves the contents undefined: nothing is read back,
    // and the whole subresource goes up on unlock. A subresource that neither
    // a lock nor the GPU ever wrote has undefined GL storage: a writing lock
    // does not read it back (a stall and a copy per level of every texture
    // made); its copy starts as zeros, and the unlock sends all of it, so GL
    // holds the same zeros around a locked rectangle.
    const bool neverWritten = !s.valid && !s.gpuNewer;
    if (m_texture && (s.gpuNewer || (neverWritten && readOnly)) && !(discard && !readOnly))
        download(sub);
    s.valid = true;
    s.locked = true;
    s.readOnlyLock = readOnly;
    s.partial = region && !discard && !m_format->blockBytes && !neverWritten;
    if (s.partial)
        s.region = *region;
    return s.bytes.data();
}

void CImage::unlock(unsigned sub)
{
    Sub& s = m_subs[sub];
    if (!s.locked)
        return;
    s.locked = false;
    if (s.readOnlyLock)
        return;
    if (s.partial)
        uploadRegion(sub, s.region);
    else
        upload(sub);
}

void CImage::uploadRegion(unsigned sub, const Region& r)
{
    Sub& s = m_subs[sub];
    s.gpuNewer = false;
    if (!m_texture || m_format->depth)
        return;
    const unsigned level = levelOf(sub);
    // Rows of the locked layout are width(level) texels long.
    const uint8_t* first = s.bytes.data() + size_t(r.z) * slicePitch(level) + size_t(r.y) * rowPitch(level) +
                           size_t(r.x) * m_format->bytesPerPixel;
    // The pixel-store values stay for the next upload, which sets its own
    // (only changes reach GL). A row length or image height equal to the
    // region's own is GL's default; the image height counts only for a
    // region of more than one slice.
    const unsigned slices = m_kind == Kind::Volume ? r.depth : 1;
    pixelStore(GL_UNPACK_ALIGNMENT, 1);
    pixelStore(GL_UNPACK_ROW_LENGTH, r.width == width(level) ? 0 : GLint(width(level)));
    if (slices > 1)
        pixelStore(GL_UNPACK_IMAGE_HEIGHT, r.height == height(level) ? 0 : GLint(height(level)));
    if (m_kind == Kind::Tex2D)
        glTextureSubImage2D(m_texture, GLint(level), GLint(r.x), GLint(r.y), GLsizei(r.width),
                            GLsizei(r.height), m_format->uploadFormat, m_format->uploadType, first);
    else
        glTextureSubImage3D(m_texture, GLint(level), GLint(r.x), GLint(r.y),
                            GLint(m_kind == Kind::Cube ? faceOf(sub) : r.z), GLsizei(r.width),
                            GLsizei(r.height), GLsizei(m_kind == Kind::Cube ? 1 : r.depth),
                            m_format->uploadFormat, m_format->uploadType, first);
    m_uploadedTexels += uint64_t(r.width) * r.height * std::max(1u, r.depth);
}

void CImage::markGpuWritten(unsigned sub)
{
    m_subs[sub].gpuNewer = true;
}

void CImage::write(unsigned sub, const uint8_t* bytes)
{
    uint8_t* dst = lock(sub, false);
    if (!dst)
        return;
    memcpy(dst, bytes, m_subs[sub].bytes.size());
    unlock(sub);
}

const uint8_t* CImage::read(unsigned sub)
{
    const uint8_t* bytes = lock(sub, true);
    if (bytes)
        unlock(sub);
    return m_subs[sub].bytes.data();
}

void CImage::upload(unsigned sub)
{
    Sub& s = m_subs[sub];
    s.gpuNewer = false;
    if (!m_texture || m_format->depth)
        return;
    const unsigned level = levelOf(sub);
    const uint8_t* texels = s.bytes.data();
    std::vector<uint8_t> decoded;
    if (m_format->blockBytes)
    {
        const unsigned w = width(level), h = height(level);
        decoded.resize(size_t(w) * h * depth(level) * 4);
        for (unsigned z = 0; z < depth(level); ++z)
            decodeBlocks(m_format->format, texels + size_t(z) * slicePitch(level), rowPitch(level), w, h,
                         decoded.data() + size_t(z) * w * h * 4);
        texels = decoded.data();
    }
    pixelStore(GL_UNPACK_ALIGNMENT, 1);
    pixelStore(GL_UNPACK_ROW_LENGTH, 0);
    if (depth(level) > 1)
        pixelStore(GL_UNPACK_IMAGE_HEIGHT, 0);
    m_uploadedTexels += uint64_t(width(level)) * height(level) * depth(level);
    if (m_kind == Kind::Tex2D)
        glTextureSubImage2D(m_texture, GLint(level), 0, 0, GLsizei(width(level)), GLsizei(height(level)),
                            m_format->uploadFormat, m_format->uploadType, texels);
    else
        glTextureSubImage3D(m_texture, GLint(level), 0, 0, GLint(m_kind == Kind::Cube ? faceOf(sub) : 0),
                            GLsizei(width(level)), GLsizei(height(level)), GLsizei(depth(level)),
                            m_format->uploadFormat, m_format->uploadType, texels);
}

void CImage::download(unsigned sub)
{
    Sub& s = m_subs[sub];
    s.gpuNewer = false;
    if (m_format->blockBytes)
        return; // the CPU copy holds the blocks; GL only has them decoded
    const unsigned level = levelOf(sub);
    pixelStore(GL_PACK_ALIGNMENT, 1);
    pixelStore(GL_PACK_ROW_LENGTH, 0);
    const GLint zoffset = m_kind == Kind::Cube ? GLint(faceOf(sub)) : 0;
    glGetTextureSubImage(m_texture, GLint(level), 0, 0, zoffset, GLsizei(width(level)),
                         GLsizei(height(level)), GLsizei(depth(level)), m_format->uploadFormat,
                         m_format->uploadType, GLsizei(s.bytes.size()), s.bytes.data());
}
} // namespace D3D9Impl
