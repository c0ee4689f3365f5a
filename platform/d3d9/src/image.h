// Pixel storage behind textures and surfaces: one GL texture (2D, cube or 3D)
// with its mip levels, plus a CPU copy of each subresource made on the first
// lock and kept (managed and system-memory resources keep their contents
// across Reset through it).
//
// Invariants: a subresource's CPU copy, when valid, equals the GL contents
// unless the GPU wrote the subresource since (gpuNewer), in which case the next
// lock reads it back first. Memory row 0 is texture v = 0 and is uploaded as GL
// row 0: no flip on upload or read-back. Block-compressed images are never
// written by the GPU (they cannot be targets), so their CPU copy is the
// authority and is decoded on every upload.
#pragma once

#include "formats.h"
#include "gl_api.h"

#include <cstdint>
#include <vector>

namespace D3D9Impl
{
class CImage
{
public:
    enum class Kind
    {
        Tex2D,
        Cube,
        Volume
    };

    // gpu: whether the image has a GL texture (system-memory images do not).
    CImage(Kind kind, const FormatInfo& format, unsigned width, unsigned height, unsigned depth,
           unsigned levels, bool gpu);
    ~CImage();
    CImage(const CImage&) = delete;
    CImage& operator=(const CImage&) = delete;

    Kind kind() const { return m_kind; }
    const FormatInfo& format() const { return *m_format; }
    unsigned levels() const { return m_levels; }
    unsigned width(unsigned level) const;
    unsigned height(unsigned level) const;
    unsigned depth(unsigned level) const;
    GLuint texture() const { return m_texture; }
    GLenum target() const;

    // Subresource index of (face, level); face is 0 for 2D and volume images.
    unsigned sub(unsigned face, unsigned level) const { return face * m_levels + level; }
    unsigned faceOf(unsigned sub) const { return sub / m_levels; }
    unsigned levelOf(unsigned sub) const { return sub % m_levels; }
    unsigned subCount() const { return unsigned(m_subs.size()); }

    // Row and slice pitch of a level in locked memory (bytes; a row is a row of
    // blocks for block-compressed formats).
    unsigned rowPitch(unsigned level) const { return m_format->rowPitch(width(level)); }
    unsigned slicePitch(unsigned level) const { return rowPitch(level) * m_format->rows(height(level)); }

    // Texels [x, x + width) x [y, y + height) x [z, z + depth) of a level.
    struct Region
    {
        unsigned x = 0, y = 0, z = 0, width = 0, height = 0, depth = 0;
    };

    // Returns the CPU copy of a subresource, reading it back first when the GPU
    // wrote it since, unless the lock discards the contents. `region` (when
    // given) is the part the caller may change. Null while the subresource is
    // already locked.
    uint8_t* lock(unsigned sub, bool readOnly, bool discard = false, const Region* region = nullptr);
    // Uploads what the lock could change (its region, or the whole
    // subresource) unless the lock was read-only.
    void unlock(unsigned sub);
    // Texels uploaded to GL since the image was made (for the tests).
    uint64_t uploadedTexels() const { return m_uploadedTexels; }
    bool isLocked(unsigned sub) const { return m_subs[sub].locked; }

    // The GPU wrote the subresource (drawn into, cleared, copied to).
    void markGpuWritten(unsigned sub);
    // Replaces a subresource's contents (bytes in locked layout) and uploads them.
    void write(unsigned sub, const uint8_t* bytes);
    // The current contents in locked layout.
    const uint8_t* read(unsigned sub);

private:
    struct Sub
    {
        std::vector<uint8_t> bytes;
        bool valid = false;
        bool gpuNewer = false;
        bool locked = false;
        bool readOnlyLock = false;
        bool partial = false; // the lock covers `region` only
        Region region;
    };

    void upload(unsigned sub);
    void uploadRegion(unsigned sub, const Region& region);
    void download(unsigned sub);

    Kind m_kind;
    const FormatInfo* m_format;
    unsigned m_width, m_height, m_depth, m_levels;
    GLuint m_texture = 0;
    std::vector<Sub> m_subs;
    uint64_t m_uploadedTexels = 0;
};
} // namespace D3D9Impl
