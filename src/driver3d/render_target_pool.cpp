/*
 * Recycles render targets so that passes can borrow temporary ones without creating them anew.
 * Targets sit in buckets by format, and by size for the power-of-two 2D and cube kinds;
 * screen-sized ones have a bucket per format. An allocation takes a free entry first and creates a
 * target only when there is none and the bucket has room, and freeRT() marks the entry free again.
 * Call setDriver() and then setScreenSize() before asking for screen-sized targets.
 */
#include "driver3d/render_target_pool.h"

#include "driver3d/driver.h"
#include "driver3d/pooled_render_target.h"
#include "util/log.h"

#include <algorithm>
#include <cassert>

namespace Driver3D
{
namespace
{
// The smallest power of two not below `value` (1 for values below 1).
int nextPow2(int value)
{
    int p = 1;
    // The second test stops the shift before it overflows an int: 800 gives 1024, and values above
    // 1 << 30 give 1 << 30.
    while (p < value && p < (1 << 30))
        p <<= 1;
    return p;
}

// Formats index the bucket arrays directly, so this check has to come before such an access.
bool validFormat(int format)
{
    return format >= 0 && format < CTexture::NUM_BUFFER_TYPES;
}

// Restores these settings when a target is returned, so the next borrower doesn't inherit the last
// one's wrapping or filtering.
void resetSamplerState(CTexture* target)
{
    target->addressU = TADDRESS_CLAMP;
    target->addressV = TADDRESS_CLAMP;
    target->minFilter = TFILTER_LINEAR;
    target->magFilter = TFILTER_LINEAR;
    target->mipFilter = TFILTER_LINEAR;
    target->addressChanged = true;
    target->filterChanged = true;
}
} // namespace

CRenderTargetPool::CRenderTargetPool() : m_screenWidth(-1), m_screenHeight(-1) {}

CRenderTargetPool::~CRenderTargetPool()
{
    releaseAll();
}

// Turns a size into its bucket number, the base-2 logarithm: 1 gives 0, 256 gives 8 and 1024 gives
// 10. Sizes out of range or not a power of two, such as 300, give -1; size & (size - 1) is zero
// just for powers of two.
int CRenderTargetPool::sizeIndex(int size)
{
    if (size < 1 || size > 1024 || (size & (size - 1)) != 0)
        return -1;
    int index = 0;
    while ((1 << index) < size)
        ++index;
    return index;
}

void CRenderTargetPool::setDriver(IDriver* driver)
{
    // Empties the pool while the old driver is still set, and also forgets the screen size, so
    // setScreenSize() must follow this call.
    releaseAll();
    m_driver = driver;
}

void CRenderTargetPool::setScreenSize(int width, int height)
{
    m_screenWidth = width;
    m_screenHeight = height;
    // Resizes targets in use as well as free ones, so borrowed pointers stay the same while their
    // dimensions change. The cast holds because allocScreenSizedRT() puts only 2D renderable
    // targets in these buckets.
    for (TBucket& bucket : m_screenSized)
        for (CEntry& entry : bucket)
            static_cast<CTexture2DRenderable*>(entry.target.get())
                ->resize(std::max(width, 1), std::max(height, 1));
}

CTexture* CRenderTargetPool::takeFree(TBucket& bucket)
{
    for (CEntry& entry : bucket)
        if (!entry.inUse)
        {
            entry.inUse = true;
            return entry.target.get();
        }
    return nullptr;
}

// The pool keeps the target, and the borrower hands it back with freeRT(). Null means a bad size
// or format, a full bucket with nothing free, no driver, or a failed creation, so callers must
// check.
CTexture2DRenderable* CRenderTargetPool::allocPow2RT2D(int format, int size)
{
    const int index = sizeIndex(size);
    if (index < 0 || !validFormat(format))
        return nullptr;
    TBucket& bucket = m_pow2[format][index];
    if (CTexture* free = takeFree(bucket))
        return static_cast<CTexture2DRenderable*>(free);
    IDriver* driver = m_driver.get();
    if (bucket.size() >= size_t(MAX_PER_BUCKET) || !driver)
        return nullptr;
    CTexture2DRenderable* target = driver->createRenderTarget2D(format, size, size, std::string(), false);
    // Entered as in use, because it goes straight to the caller.
    if (target)
        bucket.push_back(CEntry{target, true});
    return target;
}

// Follows the same steps as allocPow2RT2D(), with size as the edge of a cube face.
CTextureCubicRenderable* CRenderTargetPool::allocPow2RTCubic(int format, int size)
{
    const int index = sizeIndex(size);
    if (index < 0 || !validFormat(format))
        return nullptr;
    TBucket& bucket = m_cubic[format][index];
    if (CTexture* free = takeFree(bucket))
        return static_cast<CTextureCubicRenderable*>(free);
    IDriver* driver = m_driver.get();
    if (bucket.size() >= size_t(MAX_PER_BUCKET) || !driver)
        return nullptr;
    CTextureCubicRenderable* target = driver->createRenderTargetCube(format, size, std::string());
    if (target)
    {
        target->addressU = TADDRESS_CLAMP;
        target->addressV = TADDRESS_CLAMP;
        target->addressW = TADDRESS_CLAMP;
        target->addressChanged = true;
        bucket.push_back(CEntry{target, true});
    }
    return target;
}

CTexture2DRenderable* CRenderTargetPool::allocScreenSizedRT(int format)
{
    IDriver* driver = m_driver.get();
    // A negative screen size means that none has been set since the last releaseAll().
    if (!driver || !validFormat(format) || m_screenWidth < 0 || m_screenHeight < 0)
        return nullptr;
    const CDriverCaps& caps = driver->getCaps();
    if (caps.pixelShaderMajor == 1 && caps.pixelShaderMinor == 4)
    {
        // No non-power-of-two targets on such devices: about half the screen.
        const int w = nextPow2(m_screenWidth);
        const int h = nextPow2(m_screenHeight);
        // Gives a square from the larger halved side: 640 x 480 rounds up to 1024 x 512, halves to
        // 512 and 256, and yields 512. The target lives in the power-of-two bucket, so
        // setScreenSize() doesn't resize it.
        const int edge = std::max(w > 3 ? w / 2 : 1, h > 3 ? h / 2 : 1);
        return allocPow2RT2D(format, edge);
    }
    TBucket& bucket = m_screenSized[format];
    if (CTexture* free = takeFree(bucket))
        return static_cast<CTexture2DRenderable*>(free);
    if (bucket.size() >= size_t(MAX_PER_BUCKET))
        return nullptr;
    // A zero dimension, as setScreenSize() accepts, is raised to 1 here.
    CTexture2DRenderable* target = driver->createRenderTarget2D(
        format, std::max(m_screenWidth, 1), std::max(m_screenHeight, 1), std::string(), false);
    if (target)
        bucket.push_back(CEntry{target, true});
    return target;
}

// Returns false if the target isn't in this bucket or is already free. The second case is also
// logged and leaves the entry as it was.
bool CRenderTargetPool::giveBack(TBucket& bucket, CTexture* target)
{
    for (CEntry& entry : bucket)
    {
        if (entry.target.get() != target)
            continue;
        if (!entry.inUse)
        {
            Util::debugPrint("Tried to free a render target twice !!");
            return false;
        }
        entry.inUse = false;
        resetSamplerState(target);
        return true;
    }
    return false;
}

bool CRenderTargetPool::freeRT(CTexture* target)
{
    if (!target)
        return false;
    const int format = target->getFormat();
    if (!validFormat(format))
        return false;
    if (target->getType() == TEXTURE_2D_RENDER_TARGET)
    {
        const int width = target->getWidth();
        const int index = sizeIndex(width);
        // A square power-of-two size doesn't prove which bucket owns the target: on a 512 x 512
        // screen, a screen-sized target looks the same. The power-of-two bucket is therefore
        // searched first, and the screen bucket is tried if the target isn't there.
        if (index >= 0 && width == target->getHeight())
        {
            for (CEntry& entry : m_pow2[format][index])
                if (entry.target.get() == target)
                    return giveBack(m_pow2[format][index], target);
        }
        return giveBack(m_screenSized[format], target);
    }
    if (target->getType() == TEXTURE_CUBE_RENDER_TARGET)
    {
        const int index = sizeIndex(static_cast<CTextureCubicRenderable*>(target)->getSize());
        if (index >= 0)
            return giveBack(m_cubic[format][index], target);
    }
    return false;
}

void CRenderTargetPool::reservePow2RT2D(int format, int size, int count)
{
    assert(count <= MAX_PER_BUCKET);
    // Holding the handles together forces the allocations to be distinct; freeing each at once
    // would return the same target again. When the vector goes away, the handles give their
    // targets back, leaving them ready for later calls. Reserving 3 with 1 already free creates 2
    // more.
    std::vector<CPooledRenderTarget> handles(size_t(std::max(count, 0)));
    for (CPooledRenderTarget& handle : handles)
        handle.reset(this, allocPow2RT2D(format, size));
}

void CRenderTargetPool::reservePow2RTCubic(int format, int size, int count)
{
    assert(count <= MAX_PER_BUCKET);
    std::vector<CPooledRenderTarget> handles(size_t(std::max(count, 0)));
    // Once allocation fails, handles hold null, which their release skips, so the reserve just
    // ends up smaller without reporting it.
    for (CPooledRenderTarget& handle : handles)
        handle.reset(this, allocPow2RTCubic(format, size));
}

// Creates nothing until both a driver and a screen size are set, since allocScreenSizedRT() then
// returns null.
void CRenderTargetPool::reserveScreenSizedRT(int format, int count)
{
    assert(count <= MAX_PER_BUCKET);
    std::vector<CPooledRenderTarget> handles(size_t(std::max(count, 0)));
    for (CPooledRenderTarget& handle : handles)
        handle.reset(this, allocScreenSizedRT(format));
}

// Appends to targets without clearing it, and includes entries in use as well as free ones. The
// pointers don't keep the targets alive.
void CRenderTargetPool::getAllRTs(std::vector<CTexture*>& targets)
{
    for (int format = 0; format < CTexture::NUM_BUFFER_TYPES; ++format)
    {
        for (CEntry& entry : m_screenSized[format])
            targets.push_back(entry.target.get());
        for (int i = 0; i < NUM_SIZES; ++i)
        {
            for (CEntry& entry : m_pow2[format][i])
                targets.push_back(entry.target.get());
            for (CEntry& entry : m_cubic[format][i])
                targets.push_back(entry.target.get());
        }
    }
}

// Drops entries in use too, so borrowers must not count on the pool to keep their targets alive
// past this call.
void CRenderTargetPool::releaseAll()
{
    // Targets of a driver that is gone are emptied too (without the report),
    // so a later driver is never handed a target of the old device.
    const bool report = m_driver.get() != nullptr;
    for (int format = 0; format < CTexture::NUM_BUFFER_TYPES; ++format)
    {
        const std::string name = CTexture::bufferTypeToString(format);
        TBucket& screen = m_screenSized[format];
        if (report && !screen.empty())
            Util::debugPrintf("%d screen sized rt allocated for format : %s", int(screen.size()),
                              name.c_str());
        screen.clear();
        // The bucket number turns back into a size as 1 << i, the reverse of sizeIndex().
        for (int i = 0; i < NUM_SIZES; ++i)
        {
            TBucket& pow2 = m_pow2[format][i];
            if (report && !pow2.empty())
                Util::debugPrintf("%d pow2 rt2D of size %d allocated for format : %s", int(pow2.size()),
                                  1 << i, name.c_str());
            pow2.clear();
            TBucket& cubic = m_cubic[format][i];
            if (report && !cubic.empty())
                Util::debugPrintf("%d pow2 rt cubic of size %d allocated for format : %s", int(cubic.size()),
                                  1 << i, name.c_str());
            cubic.clear();
        }
    }
    // Without a driver or screen size, the emptied pool creates nothing until setDriver() is
    // called again.
    m_driver = nullptr;
    m_screenWidth = -1;
    m_screenHeight = -1;
}
} // namespace Driver3D
