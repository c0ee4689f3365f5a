/*
 * Generates cube map faces on the CPU by calling a functor with the direction through each texel.
 * A per-face table of a corner and two axes turns row and column into that direction, and
 * getFaceBitmap writes the resulting colours into the face's own bitmap. Large faces may be split
 * into row bands over several threads, which are joined before mipmaps are built. The factory
 * functions at the end pair a functor with clamped addressing and a size-dependent share name.
 */
#include "driver3d/cubic_texture_proc.h"

#include <algorithm>
#include <cfenv>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace Driver3D
{
namespace
{
struct CFaceBasis
{
    Util::CVector corner, column, row;
};

// Indexed by face number: the direction at texel (0, 0), then the directions in which columns and
// rows advance. On +X with size 4 the step is 0.5, so row 1, column 2 gives (1,1,1) + (0,0,-1) * 1
// + (0,-1,0) * 0.5 = (1, 0.5, 0).
const CFaceBasis FaceBases[CUBE_FACE_COUNT] = {
    {{1, 1, 1}, {0, 0, -1}, {0, -1, 0}},  // +X
    {{-1, 1, -1}, {0, 0, 1}, {0, -1, 0}}, // -X
    {{-1, 1, -1}, {1, 0, 0}, {0, 0, 1}},  // +Y
    {{-1, -1, 1}, {1, 0, 0}, {0, 0, -1}}, // -Y
    {{-1, 1, 1}, {1, 0, 0}, {0, -1, 0}},  // +Z
    {{1, 1, -1}, {-1, 0, 0}, {0, -1, 0}}, // -Z
};
} // namespace

void CNormalizerCubeMapFunctor::eval(Util::CRGBA& colour, const Util::CVector& direction)
{
    const Util::CVector d = direction.normed();
    // Maps each component from -1..1 to 0..254, with 0 at 127: direction (0, 0, 1) becomes (127,
    // 127, 254).
    colour.set(int((d.x + 1.f) * 127.f), int((d.y + 1.f) * 127.f), int((d.z + 1.f) * 127.f), 255);
}

void CFresnelCubeMapFunctor::eval(Util::CRGBA& colour, const Util::CVector& direction)
{
    // Uses z as passed, without normalising. Zero or below gives white; above that the value falls
    // with the square of 1 - z, so z = 0.5 gives 0.25 * 255, truncated to 63, and z = 1 gives 0.
    const float c = direction.z;
    if (c <= 0.f)
    {
        colour.set(255, 255, 255, 255);
        return;
    }
    const int v = int((1.f - c) * (1.f - c) * 255.f);
    colour.set(v, v, v, v);
}

// Takes ownership of fn: the destructor deletes it, so it must come from new and belong to one
// texture.
CCubicTextureProc::CCubicTextureProc(ICubicTextureFn* fn, uint32_t size, const std::string& shareName)
    : m_fn(fn), m_size(size), m_shareName(shareName)
{
}

CCubicTextureProc::~CCubicTextureProc()
{
    delete m_fn;
}

void CCubicTextureProc::faceBasis(int face, Util::CVector& corner, Util::CVector& column, Util::CVector& row)
{
    corner = FaceBases[face].corner;
    column = FaceBases[face].column;
    row = FaceBases[face].row;
}

void CCubicTextureProc::releaseBitmaps()
{
    for (Util::CBitmap& face : m_faces)
        face.clear();
}

// Recomputes the face on every call, even if it was filled before. The returned bitmap belongs to
// this texture, and releaseBitmaps() empties it.
Util::CBitmap* CCubicTextureProc::getFaceBitmap(int face)
{
    if (face < 0 || face >= CUBE_FACE_COUNT)
        return nullptr;
    const CFaceBasis& basis = FaceBases[face];
    // A face spans 2 units and sampling starts at its corner, so the last texel lies one step
    // short of the opposite edge: size 4 samples offsets 0, 0.5, 1 and 1.5.
    const float step = 2.f / float(m_size);
    Util::CBitmap& bitmap = m_faces[face];
    bitmap.create(m_size, m_size, Util::CBitmap::PixelRGBA);
    uint8_t* texels = bitmap.getPixels();
    const uint32_t size = m_size;
    ICubicTextureFn* fn = m_fn;
    auto fillRows = [&basis, step, texels, size, fn](uint32_t firstRow, uint32_t endRow)
    {
        for (uint32_t i = firstRow; i < endRow; ++i)
            for (uint32_t j = 0; j < size; ++j)
            {
                const Util::CVector direction =
                    basis.corner + basis.column * (step * float(j)) + basis.row * (step * float(i));
                Util::CRGBA colour;
                fn->eval(colour, direction);
                // Bands cover separate rows and so write separate bytes, which is why the threads
                // need no lock here.
                std::memcpy(texels + (size_t(i) * size + j) * 4, &colour, 4);
            }
    };
    // A pure functor's large face is computed in bands of rows on several
    // threads, each in the caller's rounding mode: a thread for every 32 K
    // texels, at most 8 (starting one costs about as much as computing a few
    // thousand texels, so faces of 128 x 128 and less stay on this thread).
    const unsigned threads =
        fn->isPure() ? unsigned(std::min<uint64_t>({8, std::max(1u, std::thread::hardware_concurrency()),
                                                    uint64_t(size) * size / 32768}))
                     : 1u;
    // With enough hardware threads, 256 x 256 gives 2 and 512 x 512 gives 8; 128 x 128 divides
    // down to 0 and takes the single-threaded path.
    if (threads <= 1)
        fillRows(0, size);
    else
    {
        const int rounding = std::fegetround();
        // Rounded up so that the bands cover every row: size 350 on 3 threads gives bands of 117,
        // and the last one is cut off at row 350.
        const uint32_t band = (size + threads - 1) / threads;
        std::vector<std::thread> workers;
        uint32_t handedOut = band; // the first band is this thread's
        try
        {
            // Advances only after a thread has started, so if starting one throws, handedOut still
            // names the first row that nobody has taken.
            for (; handedOut < size; handedOut += band)
            {
                const uint32_t first = handedOut;
                workers.emplace_back(
                    [&fillRows, rounding, first, band, size]
                    {
                        std::fesetround(rounding);
                        fillRows(first, std::min(size, first + band));
                    });
            }
        }
        catch (const std::system_error&)
        {
            // No thread to be had: this thread does the rest.
        }
        fillRows(0, std::min(size, band));
        if (handedOut < size)
            fillRows(handedOut, size);
        // The workers use fillRows and other locals by reference, and destroying a joinable thread
        // ends the program, so they must finish before this scope does. The mipmaps also need the
        // completed texels.
        for (std::thread& worker : workers)
            worker.join();
    }
    if (mipmaps)
        bitmap.buildMipMaps();
    return &bitmap;
}

namespace
{
// Passes fn on to the texture, which will own it; the caller gets the new texture. The size goes
// into the share name, as in "fresnelCubeMap:64", so maps of different sizes don't get the same
// name.
CCubicTextureProc* clampedCubeMap(ICubicTextureFn* fn, uint32_t size, const char* name)
{
    CCubicTextureProc* texture = new CCubicTextureProc(fn, size, name + std::to_string(size));
    texture->addressU = TADDRESS_CLAMP;
    texture->addressV = TADDRESS_CLAMP;
    texture->addressW = TADDRESS_CLAMP;
    texture->addressChanged = true;
    return texture;
}
} // namespace

CCubicTextureProc* normalizerCubeMap(uint32_t size)
{
    CCubicTextureProc* texture = clampedCubeMap(new CNormalizerCubeMapFunctor, size, "normalizerCubeMap:");
    texture->compressible = false;
    return texture;
}

CCubicTextureProc* fresnelCubeMap(uint32_t size)
{
    return clampedCubeMap(new CFresnelCubeMapFunctor, size, "fresnelCubeMap:");
}
} // namespace Driver3D
