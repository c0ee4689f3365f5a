// The planar environment-probe model: a named rectangle (a mirror or water
// surface) in its instance's local XZ plane, width along X and depth along Z,
// facing the local Y axis. Stored as 'bplp', width, depth, then the name.
#pragma once

#include "engine/model.h"

#include <cstdint>
#include <string>

namespace Engine
{
class CPlanarProbe : public IModel
{
public:
    static constexpr uint32_t Tag = 0x706C7062; // bytes "bplp"

    int32_t width = 0; // extent along the instance's local X axis
    int32_t depth = 0; // extent along the instance's local Z axis

    explicit CPlanarProbe(const std::string& probeName = std::string());

    std::string getClassName() const override { return "CPlanarProbe"; }
    void serial(Util::IMStream& stream) override;
    // A CPlanarProbeInstance with the rectangle (width / 2, depth / 2).
    CInstance* createInstance(CScene* scene) override;
};
} // namespace Engine
