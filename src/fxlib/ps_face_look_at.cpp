/*
 * Draws particles as quads that face the viewer, in batches of at most maxBatch. draw picks an
 * index walk from the LOD step, and drawParticles picks the axes and then one of three layouts:
 * quads stretched by motion blur, quads sharing one constant angle, or quads with their own angle
 * or motion-aligned frame. Equal sizes use the precomputed corner table, while independent width
 * and height use the rotation tables. The particle callbacks forward to the base, the angle and
 * the second size, so their per-particle data stays matched to the owner's particles.
 */
#include "fxlib/ps_face_look_at.h"

#include "driver3d/driver.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"
#include "fxlib/rotation_tables.h"
#include "fxlib/round_down_scope.h"
#include "util/matrix34.h"
#include "util/stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace FXLIB
{
float CPSFaceLookAt::cornerTable[256][4];

// Must run before square quads are drawn by angle. The table has static storage and starts at
// zero, so until then each such quad would collapse to a point.
void buildQuadCornerTable()
{
    for (int i = 0; i < 256; ++i)
    {
        const double a = double(i) * 3.14159265358979323846 / 128.0;
        // The cosine is rounded to float before the sums and the sine is not; changing either can
        // alter the last bits of the entries.
        const double c = double(float(std::cos(a)));
        const double s = std::sin(a);
        float* entry = CPSFaceLookAt::cornerTable[i];
        entry[0] = float(-c - s);
        entry[1] = float(c - s);
        entry[2] = float(c - s);
        entry[3] = float(c + s);
    }
}

namespace
{
using Util::CVector;

// The angle's integer part toward zero, saturated at the int32 range (NaN
// gives 0), as a table index.
uint32_t truncatedAngleIndex(float angle)
{
    int32_t i;
    // NaN is the one value that differs from itself. It has to be caught first: it would fail both
    // range tests and reach the cast, where converting it to an integer is undefined.
    if (!(angle == angle))
        i = 0;
    else if (angle >= 2147483648.f)
        i = INT32_MAX;
    else if (angle <= -2147483648.f)
        i = INT32_MIN;
    else
        i = static_cast<int32_t>(angle);
    // 256 units make a full turn, so the mask wraps the angle: 300.7 gives 300 and then 44, and
    // -1.5 gives -1 and then 255.
    return static_cast<uint32_t>(i) & 0xFF;
}

// Particle k of a draw is element k of the arrays.
class CPlainWalk
{
public:
    // The step is accepted and ignored so that both walks can be built the same way by the
    // drawParticles template.
    CPlainWalk(uint32_t first, uint32_t) : m_index(first) {}
    uint32_t next() { return m_index++; }

private:
    uint32_t m_index;
};

// Particle k of a draw is element (k x step) >> 16 (16.16 fixed point).
class CSteppedWalk
{
public:
    // Starting at first * step lets a batch continue where the previous one stopped. With step
    // 0x18000, which is 1.5, draws 0 to 3 take elements 0, 1, 3 and 4.
    CSteppedWalk(uint32_t first, uint32_t step) : m_position(first * step), m_step(step) {}
    uint32_t next()
    {
        const uint32_t index = m_position >> 16;
        m_position += m_step;
        return index;
    }

private:
    uint32_t m_position;
    uint32_t m_step;
};

// Writes the four corners of one quad at the holder's stride.
class CCornerWriter
{
public:
    CCornerWriter(uint8_t* base, uint32_t stride) : m_vertex(base), m_stride(stride) {}
    void put(const CVector& p)
    {
        std::memcpy(m_vertex, &p, sizeof(CVector));
        m_vertex += m_stride;
    }
    void quad(const CVector& a, const CVector& b, const CVector& c, const CVector& d)
    {
        put(a);
        put(b);
        put(c);
        put(d);
    }
    // Square of half-side s: the corners P + d1, P + d2, P - d1, P - d2 with
    // the half-diagonals d1 = s (t0 I + t1 K), d2 = s (t2 I + t3 K).
    void square(const CVector& p, float s, const float* t, const CVector& i, const CVector& k)
    {
        const CVector d1 = s * (t[0] * i + t[1] * k);
        const CVector d2 = s * (t[2] * i + t[3] * k);
        quad(p + d1, p + d2, p - d1, p - d2);
    }
    // Rectangle of half-width w along u and half-height h along v.
    void rectangle(const CVector& p, float w, float h, const CVector& u, const CVector& v)
    {
        const CVector wu = w * u, hv = h * v;
        // Same corner order as square() with table entry 0: -u+v, u+v, u-v, -u-v. Texture
        // coordinates are filled separately, so both layouts have to agree on it.
        quad(p - wu + hv, p + wu + hv, p + wu - hv, p - wu - hv);
    }

private:
    uint8_t* m_vertex;
    uint32_t m_stride;
};

// Moves `a` along the segment to b onto the plane y = 0.0001 (b in front).
void clipToNearPlane(CVector& a, const CVector& b)
{
    const float nearDepth = 0.0001f;
    // With a.y = -1 and b.y = 1 the factor is 0.9999 / 2 = 0.49995, which puts a at y = 0.0001.
    // When the depths are nearly equal the division is skipped and just the depth is set.
    if (std::fabs(b.y - a.y) > 0.00001f)
        a = b + (a - b) * ((b.y - nearDepth) / (b.y - a.y));
    a.y = nearDepth;
}
} // namespace

CPSFaceLookAt::CPSFaceLookAt(Driver3D::CTexture* texture) : CPSQuad(texture) {}

CPSFaceLookAt::~CPSFaceLookAt() = default;

void CPSFaceLookAt::serial(Util::IMStream& f)
{
    const int version = f.serialVersion(4);
    CPSQuad::serial(f);
    serialAngle(f);
    f.serial(motionBlurCoeff);
    // The test uses the coefficient just read, so the threshold is present in the stream exactly
    // when blur is on.
    if (motionBlurCoeff != 0.f)
        f.serial(motionBlurThreshold);
    // Each later field exists from its own version on. Loading an older stream leaves the missing
    // ones at the values the object already has.
    if (version >= 2)
    {
        f.serial(independentSizes);
        if (independentSizes)
            m_secondSize.serialSize(f);
    }
    if (version >= 3)
        f.serial(alignOnMotion);
    if (version >= 4)
        f.serial(lockUpToZ);
    if (f.isReading())
        refreshMaterial();
}

void CPSFaceLookAt::onParticleCreated(const CPSNewParticleInfo& info)
{
    CPSQuad::onParticleCreated(info);
    angleParticleCreated(info);
    // The second size is notified even while independentSizes is off, so its data still fits the
    // particles if the flag is turned on later.
    m_secondSize.sizeParticleCreated(info);
}

void CPSFaceLookAt::onParticleDeleted(uint32_t index)
{
    CPSQuad::onParticleDeleted(index);
    angleParticleDeleted(index);
    m_secondSize.sizeParticleDeleted(index);
}

void CPSFaceLookAt::onCapacityChanged(uint32_t capacity)
{
    CPSQuad::onCapacityChanged(capacity);
    angleCapacityChanged(capacity);
    m_secondSize.sizeCapacityChanged(capacity);
}

void CPSFaceLookAt::draw(bool)
{
    CPSLocated* owner = getOwner();
    Driver3D::IDriver* driver = owner ? owner->getDriver() : nullptr;
    if (!driver)
        return;
    prepareVertexBuffers(driver);
    if (owner->getSize() == 0)
        return;
    uint32_t step, count;
    computeLOD(step, count);
    if (count == 0)
        return;
    // 0x10000 is 1.0 in 16.16 fixed point, where the stepped walk would return k itself, so the
    // cheaper walk gives the same elements.
    if (step == 0x10000)
        drawParticles<CPlainWalk>(count, step);
    else
        drawParticles<CSteppedWalk>(count, step);
}

template <class TWalk> void CPSFaceLookAt::drawParticles(uint32_t count, uint32_t step)
{
    CPSLocated* owner = getOwner();
    Driver3D::IDriver* driver = owner->getDriver();
    Driver3D::CVertexBufferHolder* holder = beginQuadDraw(driver);
    const uint32_t stride = holder->getVertexSize();

    CVector axisI, axisJ, axisK;
    // alignOnMotion overrides lockUpToZ: motion-aligned quads take the full view axes even when
    // the up lock is set.
    if (alignOnMotion || !lockUpToZ)
    {
        axisI = owner->getViewRightAxis();
        axisJ = owner->getViewDepthAxis();
        axisK = owner->getViewUpAxis();
    }
    else
    {
        axisI = owner->getHorizontalViewRightAxis();
        axisK = owner->getWorldUpAxis();
        // Follows the axis order of the view, right x, depth y and up z, where z cross x is y.
        axisJ = Util::cross(axisK, axisI);
    }

    const CVector* positions = owner->getPos().data();
    const CVector* speeds = owner->getSpeed().data();
    CPSAttribMaker<float>* angleMaker = getAngleMaker();
    CPSAttribMaker<float>* secondMaker = m_secondSize.getSizeMaker();
    // Blur gives way to motion alignment and to per-particle angles. It also ignores the constant
    // angle, as its path never reads it.
    const bool blur = !alignOnMotion && !angleMaker && motionBlurCoeff != 0.f;

    // Motion blur: positions into view space, where the depth is y.
    Util::CMatrix34 toView;
    if (blur)
    {
        const Util::CMatrix34* frame = owner->getFrameMatrix();
        // Positions are in the owner's frame, so the frame matrix, when there is one, has to be
        // applied before the view matrix.
        toView = frame ? getViewMatrix() * *frame : getViewMatrix();
    }
    const CVector blurA = axisK + axisI, blurB = axisK - axisI;

    float sizeScratch[maxBatch], secondScratch[maxBatch], angleScratch[maxBatch];
    CVector frames[maxBatch][2];

    for (uint32_t first = 0; first < count;)
    {
        const uint32_t n = std::min(maxBatch, count - first);
        const float* sizes = fillSizes(sizeScratch, first, n, step);
        const float* angles = nullptr;
        if (angleMaker)
            angles = static_cast<const float*>(
                angleMaker->fillValues(owner, first, angleScratch, sizeof(float), n, true, step, false));
        const float* secondSizes = nullptr;
        // The blur layout uses a single size, so the second one is not evaluated for it.
        if (independentSizes && secondMaker && !blur)
            secondSizes = static_cast<const float*>(
                secondMaker->fillValues(owner, first, secondScratch, sizeof(float), n, true, step, false));
        if (alignOnMotion)
        {
            const CVector unitI = axisI.normed(), unitK = axisK.normed();
            // The frames are prepared with a walk of their own, because the vertex loop below
            // needs one that starts again at the same particle.
            TWalk walk(first, step);
            for (uint32_t k = 0; k < n; ++k)
            {
                const CVector& speed = speeds[walk.next()];
                // The test keeps a particle at rest from being normalized by a zero length.
                const CVector d = speed.norm() > 0.f ? speed.normed() : CVector();
                const float g = Util::dot(d, unitI), m = Util::dot(d, unitK);
                // The first axis is the direction of motion projected on the view plane, the
                // second is that axis turned a quarter. Neither is normalized, so quads shrink as
                // the motion turns toward the view depth: at 60 degrees from the plane they are
                // half as large.
                frames[k][0] = g * axisI + m * axisK;
                frames[k][1] = g * axisK - m * axisI;
            }
        }
        fillColorsAndTexCoords(*holder, first, n, step, driver);

        CCornerWriter out(static_cast<uint8_t*>(holder->lock(4 * n)), stride);
        TWalk walk(first, step);
        const float size = getSize();
        const float secondSize = m_secondSize.getSize();
        if (blur)
        {
            for (uint32_t k = 0; k < n; ++k)
            {
                const uint32_t index = walk.next();
                const CVector& p = positions[index];
                const float s = sizes ? sizes[k] : size;
                // near is the particle now and far is the same particle one speed vector ahead;
                // the names do not order them by depth.
                CVector near = toView * p;
                CVector far = toView * (p + speeds[index]);
                const float nearDepth = 0.0001f;
                // With both ends at or behind the near plane there is no usable projection, so the
                // quad is drawn unstretched.
                bool plain = near.y <= nearDepth && far.y <= nearDepth;
                if (!plain)
                {
                    if (near.y < nearDepth)
                        clipToNearPlane(near, far);
                    else if (far.y < nearDepth)
                        clipToNearPlane(far, near);
                    // After clipping both depths are at least 0.0001, so the divisions are
                    // defined. The difference runs from the future position back to the present
                    // one, so the stretched tip trails behind the motion.
                    const float dx = near.x / near.y - far.x / far.y;
                    const float dz = near.z / near.y - far.z / far.y;
                    CVector d = dx * axisI + dz * axisK;
                    float len = d.norm();
                    if (len > motionBlurThreshold)
                    {
                        // d is scaled together with len, so dividing by len below still yields a
                        // unit direction.
                        d *= motionBlurThreshold / len;
                        len = motionBlurThreshold;
                    }
                    if (len <= 0.00001f)
                        plain = true;
                    else
                    {
                        const CVector dir = d * (1.f / len);
                        const CVector w = Util::cross(axisJ, dir);
                        // A diamond whose trailing tip is lengthened: a coefficient of 2 and len =
                        // 0.5 place it at s * (1 + 2 * 0.25) = 1.5 s, while the other three
                        // corners stay at distance s.
                        out.quad(p - s * w, p + (s * (1.f + motionBlurCoeff * len * len)) * dir, p + s * w,
                                 p - s * dir);
                    }
                }
                if (plain)
                    out.quad(p - s * blurB, p + s * blurA, p + s * blurB, p - s * blurA);
            }
        }
        else if (!angles && !alignOnMotion)
        {
            // Constant angle: the offsets are computed once per batch.
            const uint32_t a = truncatedAngleIndex(getAngle());
            if (!independentSizes)
            {
                const float* t = cornerTable[a];
                const CVector d1 = t[0] * axisI + t[1] * axisK;
                const CVector d2 = t[2] * axisI + t[3] * axisK;
                if (!sizes)
                {
                    // With one size for the whole batch the scaled offsets are shared too, leaving
                    // additions per particle.
                    const CVector s1 = size * d1, s2 = size * d2;
                    for (uint32_t k = 0; k < n; ++k)
                    {
                        const CVector& p = positions[walk.next()];
                        out.quad(p + s1, p + s2, p - s1, p - s2);
                    }
                }
                else
                    for (uint32_t k = 0; k < n; ++k)
                    {
                        const CVector& p = positions[walk.next()];
                        const CVector s1 = sizes[k] * d1, s2 = sizes[k] * d2;
                        out.quad(p + s1, p + s2, p - s1, p - s2);
                    }
            }
            else
            {
                // Width and height differ, so the table of square corners does not apply; the axes
                // themselves are rotated and scaled separately.
                const float c = rotationCosTable[a], s = rotationSinTable[a];
                const CVector u = c * axisI + s * axisK, v = c * axisK - s * axisI;
                for (uint32_t k = 0; k < n; ++k)
                    out.rectangle(positions[walk.next()], sizes ? sizes[k] : size,
                                  secondSizes ? secondSizes[k] : secondSize, u, v);
            }
        }
        else
        {
            // Per-particle angles or frames: I and K are each particle's own
            // in the motion-aligned pass.
            const uint32_t constantIndex = truncatedAngleIndex(getAngle());
            if (!independentSizes)
            {
                // Lives to the end of this block and so covers each fastFloor call in the loop.
                // The branch for independent sizes truncates toward zero instead and needs no such
                // scope.
                CRoundDownScope roundDown;
                for (uint32_t k = 0; k < n; ++k)
                {
                    const CVector& p = positions[walk.next()];
                    const uint32_t a = angles ? uint32_t(fastFloor(angles[k])) & 0xFF : constantIndex;
                    const CVector& i = alignOnMotion ? frames[k][0] : axisI;
                    const CVector& kk = alignOnMotion ? frames[k][1] : axisK;
                    out.square(p, sizes ? sizes[k] : size, cornerTable[a], i, kk);
                }
            }
            else
                for (uint32_t k = 0; k < n; ++k)
                {
                    const CVector& p = positions[walk.next()];
                    const uint32_t a = angles ? truncatedAngleIndex(angles[k]) : constantIndex;
                    const CVector& i = alignOnMotion ? frames[k][0] : axisI;
                    const CVector& kk = alignOnMotion ? frames[k][1] : axisK;
                    const float c = rotationCosTable[a], s = rotationSinTable[a];
                    out.rectangle(p, sizes ? sizes[k] : size, secondSizes ? secondSizes[k] : secondSize,
                                  c * i + s * kk, c * kk - s * i);
                }
        }
        // The buffer is released before the batch is drawn from it, and the next batch locks it
        // again.
        holder->unlock();
        drawQuadBatch(*holder, driver, n);
        first += n;
    }
}
} // namespace FXLIB
