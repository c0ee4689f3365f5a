// Interface of emitters and forces that have a direction, optionally taken
// from a named global vector value of the particle system. Classes that use it
// keep the direction themselves.
#pragma once

#include "util/vector.h"

#include <string>

namespace FXLIB
{
class CPSDirection
{
public:
    virtual ~CPSDirection() = default;

    virtual void setDirection(const Util::CVector& direction) = 0;
    virtual Util::CVector getDirection() const = 0;
    // Whether the direction may come from a named global vector value.
    virtual bool supportsGlobalVectorValue() const { return false; }
    // Takes the direction from the named global vector (empty: the own one).
    virtual void useGlobalVector(const std::string& name) {}
    virtual std::string getGlobalVectorName() const { return std::string(); }
};
} // namespace FXLIB
