// The cube environment-probe model: a named model whose instances render the
// scene around a point into the six faces of a cube target (the instance's
// own, or one taken from the render-target pool for each update when
// `pooled`). Stored as 'bpbc', pooled, size, blur passes, then the name.
#pragma once

#include "engine/model.h"

#include <cstdint>
#include <string>

namespace Engine
{
class CCubicProbe : public IModel
{
public:
    static constexpr uint32_t Tag = 0x63627062; // bytes "bpbc"

    uint8_t pooled = 0;     // the cube target comes from the pool, redrawn on every use
    int32_t size = 128;     // edge of the cube, blur and depth targets, in texels
    int32_t blurPasses = 0; // blur passes applied to each face

    explicit CCubicProbe(const std::string& probeName = std::string());

    std::string getClassName() const override { return "CCubicProbe"; }
    // Reading refuses with Util::EStreamFormat a size the render-target pool
    // has no bucket for (a power of two in [1, 1024]): every update takes pool
    // targets of that size. Nothing changes on failure.
    void serial(Util::IMStream& stream) override;
    // A CCubicProbeInstance of this model without target or reference.
    CInstance* createInstance(CScene* scene) override;
    // When pooled: takes a cube colour target of `size` from the pool and gives
    // it back, so that the pool holds one. Nothing without a context (a scene
    // read by a tool).
    void preloadResources(CSceneRenderContext* ctx) override;
};
} // namespace Engine
