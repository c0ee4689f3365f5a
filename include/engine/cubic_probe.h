// The cube environment-probe model: a named model whose instances render the
// scene around a point into the six faces of a cube target. Completed by the
// probes (serial form, createInstance, preloadResources).
#pragma once

#include "engine/model.h"

#include <cstdint>
#include <string>

namespace Engine
{
class CCubicProbe : public IModel
{
public:
    uint8_t pooled = 0;     // the cube target comes from the pool, redrawn on every use
    int32_t size = 128;     // edge of the cube target, in texels
    int32_t blurPasses = 0; // blur passes applied to each face

    explicit CCubicProbe(const std::string& probeName = std::string());

    std::string getClassName() const override { return "CCubicProbe"; }
};
} // namespace Engine
