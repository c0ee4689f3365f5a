// Pool of render targets made by the device interface, kept by texture-format
// id and size so the device creates each temporary target once: a free target
// of the requested kind is handed out, and given back with freeRT (or through
// a CPooledRenderTarget). Buckets:
//   screen-sized, one per format id (resized with the screen);
//   square 2D and cube, per format id and edge 2^i for i in 0..10.
// A bucket holds at most MAX_PER_BUCKET targets and one reference on each.
// Edges that are not a power of two in [1, 1024] have no bucket: their
// allocations give null.
#pragma once

#include "driver3d/texture.h"
#include "util/obs_ptr.h"
#include "util/smart_ptr.h"

#include <vector>

namespace Driver3D
{
class IDriver;

class CRenderTargetPool : public Util::CObsPtrTarget
{
public:
    static const int MAX_PER_BUCKET = 16;
    static const int NUM_SIZES = 11; // edges 1 to 1024

    CRenderTargetPool();
    ~CRenderTargetPool() override;
    CRenderTargetPool(const CRenderTargetPool&) = delete;
    CRenderTargetPool& operator=(const CRenderTargetPool&) = delete;

    // releaseAll, then observes `driver` (null: none).
    void setDriver(IDriver* driver);
    // Stores the screen size and resizes every screen-sized target to
    // (max(width, 1), max(height, 1)).
    void setScreenSize(int width, int height);
    int getScreenWidth() const { return m_screenWidth; }
    int getScreenHeight() const { return m_screenHeight; }

    // A free pooled target of the kind, else a new one from the driver; null
    // when the bucket is full, the device refuses, there is no driver or the
    // size has no bucket. The target stays the pool's: give it back with
    // freeRT.
    CTexture2DRenderable* allocPow2RT2D(int format, int size);
    CTextureCubicRenderable* allocPow2RTCubic(int format, int size);
    // Screen-sized, or on a pixel-shader-1.4 device a square power-of-two
    // target of about half the screen. Null before setScreenSize.
    CTexture2DRenderable* allocScreenSizedRT(int format);

    // Gives a pooled target back (its sampler state is reset to clamped,
    // linear filtering). False for a target the pool does not hold; a target
    // given back twice logs "Tried to free a render target twice !!".
    bool freeRT(CTexture* target);

    // Makes sure the bucket holds at least `count` (<= 16) free targets, as
    // far as the device can create them.
    void reservePow2RT2D(int format, int size, int count);
    void reservePow2RTCubic(int format, int size, int count);
    void reserveScreenSizedRT(int format, int count);

    // Appends every pooled target, format id by format id: screen-sized, then
    // per edge the 2D bucket followed by the cube bucket.
    void getAllRTs(std::vector<CTexture*>& targets);

    // Empties every bucket (logging what each held while the driver exists),
    // drops the driver link, and forgets the screen size.
    void releaseAll();

    // The bucket index of an edge: log2(size) for a power of two in [1, 1024],
    // else -1.
    static int sizeIndex(int size);

private:
    struct CEntry
    {
        Util::CSmartPtr<CTexture> target;
        bool inUse;
    };
    using TBucket = std::vector<CEntry>;

    // The first free entry, now marked in use; null when none is free.
    static CTexture* takeFree(TBucket& bucket);
    static bool giveBack(TBucket& bucket, CTexture* target);

    int m_screenWidth;
    int m_screenHeight;
    Util::CObsPtr<IDriver> m_driver;
    TBucket m_screenSized[CTexture::NUM_BUFFER_TYPES];
    TBucket m_pow2[CTexture::NUM_BUFFER_TYPES][NUM_SIZES];
    TBucket m_cubic[CTexture::NUM_BUFFER_TYPES][NUM_SIZES];
};
} // namespace Driver3D
