// The planar environment-probe model: a named rectangle (a mirror or water
// surface) in its instance's local XZ plane, width along X and depth along Z.
// Completed by the probes (serial form, createInstance).
#pragma once

#include "engine/model.h"

#include <cstdint>
#include <string>

namespace Engine
{
class CPlanarProbe : public IModel
{
public:
    int32_t width = 0; // extent along the instance's local X axis
    int32_t depth = 0; // extent along the instance's local Z axis

    explicit CPlanarProbe(const std::string& probeName = std::string());

    std::string getClassName() const override { return "CPlanarProbe"; }
};
} // namespace Engine
