// Per-instance editing interface of bindables whose owner particles are
// instances of a shape (collision zones, some emitters, a force): position,
// scale, normal and the whole matrix of instance `index` (an owner particle).
#pragma once

#include "util/matrix34.h"
#include "util/vector.h"

#include <cstdint>

namespace FXLIB
{
class IPSMover
{
public:
    virtual ~IPSMover() = default;

    virtual bool supportsUniformScaling() const { return false; }
    virtual bool supportsNonUniformScaling() const { return false; }
    virtual void setScale(uint32_t index, const Util::CVector& scale) {}
    virtual void setUniformScale(uint32_t index, float scale) {}
    virtual Util::CVector getScale(uint32_t index) const { return Util::CVector(1.f, 1.f, 1.f); }
    // True when the instance's orientation is a normal alone.
    virtual bool onlyStoresNormal() const { return false; }
    virtual Util::CVector getNormal(uint32_t index) const { return Util::CVector(); }
    virtual void setNormal(uint32_t index, const Util::CVector& normal) {}
    virtual void setMatrix(uint32_t index, const Util::CMatrix34& matrix) = 0;
    virtual Util::CMatrix34 getMatrix(uint32_t index) const = 0;
};
} // namespace FXLIB
