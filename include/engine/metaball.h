// One ball of a metaball system: an instance with a radius, placed as a
// child of its system, whose field it raises within the radius. Not drawn
// itself.
//
// Serial form: the instance record, then radius (float); no tag.
#pragma once

#include "engine/instance.h"

namespace Engine
{
class CMetaball : public CInstance
{
public:
    float radius = 1.f; // world units

    CMetaball() = default;

    std::string getClassName() const override { return "CMetaball"; }
    void serial(Util::IMStream& stream) override;
    // The world position +- radius on every axis.
    void computeWorldBBox(Util::CAABBox& box) override;
    bool isRenderable() const override { return false; }
};
} // namespace Engine
