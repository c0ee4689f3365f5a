/*
 * Draws each particle as a flat square lying in a plane given by two axes. The plane comes from a
 * shared pool of spinning planes when setSharedRotation has filled one, otherwise from the basis
 * maker or the constant basis. With a pool, m_basisIndex holds one pool index per particle; pass 0
 * of step turns the pool, and passes 1 and 2 draw through drawFaces. The particle callbacks keep
 * that index table in the same order as the owner's particles.
 */
#include "fxlib/ps_face.h"

#include "driver3d/driver.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"
#include "util/matrix3.h"
#include "util/quat.h"
#include "util/rand15.h"
#include "util/stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace FXLIB
{
namespace
{
// Components drawn in the order z, y, x, each (r mod 20000) - 10000; a zero
// vector stays zero.
Util::CVector randomUnitVector()
{
    Util::CVector v;
    v.z = float(Util::rand15() % 20000 - 10000);
    v.y = float(Util::rand15() % 20000 - 10000);
    v.x = float(Util::rand15() % 20000 - 10000);
    // The guard avoids normalizing a vector of length zero, which has no direction.
    if (v.x != 0.f || v.y != 0.f || v.z != 0.f)
        v.normalize();
    return v;
}

// The bases of a batch drawn from the basis maker (one batch at a time).
CPlaneBasis* basisScratch()
{
    // Allocated on first use, kept for the rest of the run and shared by every face, so its
    // contents hold just until the next batch is filled.
    static CPlaneBasis* scratch = new CPlaneBasis[CPSQuad::maxBatch];
    return scratch;
}
} // namespace

CPSFace::CPSFace(Driver3D::CTexture* texture) : CPSQuad(texture) {}

CPSFace::~CPSFace() = default;

// Replaces the pool with count records, each a random plane, a random spin axis and a speed
// between the bounds. A count of zero just empties the pool.
void CPSFace::setSharedRotation(uint32_t count, float minSpeed, float maxSpeed)
{
    m_minAngularSpeed = minSpeed;
    m_maxAngularSpeed = maxSpeed;
    m_sharedBases.clear();
    m_sharedBases.reserve(count);
    for (uint32_t k = 0; k < count; ++k)
    {
        CSharedBasis record;
        const CPlaneBasis basis(randomUnitVector());
        record.X = basis.X;
        record.Y = basis.Y;
        record.axis = randomUnitVector();
        const int r = Util::rand15() % 20000;
        // r runs from 0 to 19999 and 0.00005 is 1/20000, so the speed goes from minSpeed to just
        // under maxSpeed: bounds 1 and 3 with r = 10000 give 1 + 20000 * 0.00005 = 2.
        record.angularSpeed = minSpeed + (float(r) * (maxSpeed - minSpeed)) * 0.00005f;
        m_sharedBases.push_back(record);
    }
    // assignSharedBases takes a remainder by the pool size, so an empty pool must not reach it.
    if (count != 0)
        assignSharedBases();
}

void CPSFace::clearSharedRotation()
{
    const float pi = 3.14159265f;
    setSharedRotation(0, pi, pi);
}

uint32_t CPSFace::getSharedRotation(float& minSpeed, float& maxSpeed) const
{
    minSpeed = m_minAngularSpeed;
    maxSpeed = m_maxAngularSpeed;
    return static_cast<uint32_t>(m_sharedBases.size());
}

// Gives each slot up to the owner's capacity a random record. Without an owner the table ends up
// empty, and drawFaces fills it later.
void CPSFace::assignSharedBases()
{
    const uint32_t count = static_cast<uint32_t>(m_sharedBases.size());
    m_basisIndex.resize(getOwner() ? getOwner()->getMaxSize() : 0);
    for (uint32_t& index : m_basisIndex)
        index = uint32_t(Util::rand15()) % count;
}

void CPSFace::serial(Util::IMStream& f)
{
    f.serialVersion(1);
    CPSQuad::serial(f);
    serialBasis(f);
    uint32_t count = static_cast<uint32_t>(m_sharedBases.size());
    f.serial(count);
    float minSpeed = m_minAngularSpeed, maxSpeed = m_maxAngularSpeed;
    // The count is checked before the pool is reserved, so a corrupt stream cannot request a huge
    // allocation.
    if (f.isReading() && count > maxSharedBases)
        throw Util::EStreamFormat("CPSFace: " + std::to_string(count) + " shared bases (at most " +
                                  std::to_string(maxSharedBases) + ")");
    if (count != 0)
    {
        f.serial(minSpeed);
        f.serial(maxSpeed);
    }
    if (f.isReading())
    {
        // The planes and axes are not in the stream: loading draws new random ones from the count
        // and the speed bounds.
        setSharedRotation(count, minSpeed, maxSpeed);
        refreshMaterial();
    }
}

void CPSFace::step(uint32_t pass)
{
    switch (pass)
    {
    case 0:
    {
        const float dt = CParticleSystem::integrationStep;
        for (CSharedBasis& record : m_sharedBases)
        {
            // The normal is what carries over between steps: it is turned about the record's axis,
            // and X and Y are rebuilt from the result.
            const Util::CVector normal = Util::cross(record.X, record.Y);
            const Util::CMatrix3 r =
                Util::CMatrix3::fromQuat(Util::CQuat::fromAngleAxis(dt * record.angularSpeed, record.axis));
            const CPlaneBasis basis(r * normal);
            record.X = basis.X;
            record.Y = basis.Y;
        }
        break;
    }
    case 1:
        if (drawsOpaque())
            drawFaces();
        break;
    case 2:
        if (drawsTransparent())
            drawFaces();
        break;
    case 3:
        onPass3();
        break;
    default:
        break;
    }
}

void CPSFace::drawFaces()
{
    CPSLocated* owner = getOwner();
    Driver3D::IDriver* driver = owner ? owner->getDriver() : nullptr;
    if (!driver || owner->getSize() == 0)
        return;
    uint32_t step, count;
    computeLOD(step, count);
    if (count == 0)
        return;
    prepareVertexBuffers(driver);
    Driver3D::CVertexBufferHolder* holder = beginQuadDraw(driver);
    const Util::CVector* positions = owner->getPos().data();
    const bool shared = !m_sharedBases.empty();
    // A face bound after its shared bases were drawn picks them now.
    while (shared && m_basisIndex.size() < owner->getSize())
        m_basisIndex.push_back(uint32_t(Util::rand15()) % uint32_t(m_sharedBases.size()));
    float sizeScratch[maxBatch];
    for (uint32_t first = 0; first < count;)
    {
        const uint32_t n = std::min(maxBatch, count - first);
        const float* sizes = fillSizes(sizeScratch, first, n, step);
        const CPlaneBasis* bases = nullptr;
        // The pool takes precedence, so the maker is not evaluated while a pool exists.
        if (!shared && m_basisMaker)
            bases = static_cast<const CPlaneBasis*>(m_basisMaker->fillValues(
                owner, first, basisScratch(), sizeof(CPlaneBasis), n, true, step, false));
        fillColorsAndTexCoords(*holder, first, n, step, driver);

        uint8_t* vertex = static_cast<uint8_t*>(holder->lock(4 * n));
        const uint32_t stride = holder->getVertexSize();
        CPSFillIndexWalk walk(first, step);
        for (uint32_t k = 0; k < n; ++k)
        {
            // Sizes and maker bases are indexed by the place k in the batch, while positions and
            // pool indices belong to the particle and need the walk's index.
            const uint32_t index = walk.next();
            const float s = sizes ? sizes[k] : getSize();
            Util::CVector x, y;
            if (shared)
            {
                const CSharedBasis& record = m_sharedBases[m_basisIndex[index]];
                x = record.X;
                y = record.Y;
            }
            else
            {
                const CPlaneBasis& basis = bases ? bases[k] : m_basis;
                x = basis.X;
                y = basis.Y;
            }
            const Util::CVector& p = positions[index];
            // s is half the diagonal, not half the side: with unit axes at right angles, s = 2
            // gives a side of about 2.83.
            const Util::CVector corners[4] = {p + s * x, p + s * y, p - s * x, p - s * y};
            for (const Util::CVector& corner : corners)
            {
                std::memcpy(vertex, &corner, sizeof(Util::CVector));
                vertex += stride;
            }
        }
        holder->unlock();
        drawQuadBatch(*holder, driver, n);
        first += n;
    }
}

void CPSFace::onParticleCreated(const CPSNewParticleInfo& info)
{
    CPSQuad::onParticleCreated(info);
    basisParticleCreated(info);
    if (m_sharedBases.empty())
        return;
    // The owner's size serves as the new particle's index, so this must run before the owner
    // counts that particle.
    const uint32_t index = getOwner()->getSize();
    if (index >= m_basisIndex.size())
        m_basisIndex.resize(index + 1);
    m_basisIndex[index] = uint32_t(Util::rand15()) % uint32_t(m_sharedBases.size());
}

void CPSFace::onParticleDeleted(uint32_t index)
{
    CPSQuad::onParticleDeleted(index);
    basisParticleDeleted(index);
    if (m_sharedBases.empty())
        return;
    // The last particle takes the freed slot and its pool index follows it. The owner's size must
    // still include the deleted particle here.
    const uint32_t last = getOwner()->getSize() - 1;
    if (index < m_basisIndex.size() && last < m_basisIndex.size())
        m_basisIndex[index] = m_basisIndex[last];
}

void CPSFace::onCapacityChanged(uint32_t capacity)
{
    basisCapacityChanged(capacity);
    if (!m_sharedBases.empty())
        m_basisIndex.resize(capacity);
    CPSQuad::onCapacityChanged(capacity);
}
} // namespace FXLIB
