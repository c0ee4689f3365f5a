// Helpers shared by the engine tests: stream round trips, fake lights,
// shadow casters and probes, and matrix comparison with a stated tolerance.
#pragma once

#include "engine/instance.h"
#include "engine/light.h"
#include "engine/light_info.h"
#include "engine/probe_instance_base.h"
#include "engine/scene.h"
#include "util/matrix34.h"
#include "util/memory_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace EngineTest
{
inline std::vector<uint8_t> writeBytes(Util::IStreamable& object)
{
    Util::CMemoryStream out(true);
    object.serial(out);
    return out.getBuffer();
}

inline void readBytes(Util::IStreamable& object, const std::vector<uint8_t>& bytes)
{
    Util::CMemoryStream in(false);
    in.setBuffer(bytes);
    object.serial(in);
}

inline void expectMatrixNear(const Util::CMatrix34& a, const Util::CMatrix34& b, float eps)
{
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(a.m.m[i], b.m.m[i], eps) << "element " << i;
    EXPECT_NEAR(a.t.x, b.t.x, eps);
    EXPECT_NEAR(a.t.y, b.t.y, eps);
    EXPECT_NEAR(a.t.z, b.t.z, eps);
}

// A plain instance with a fixed local box (taken through the world matrix's
// translation only), lit when `lit` is set.
class CBoxInstance : public Engine::CInstance
{
public:
    Util::CAABBox localBox{Util::CVector(-1, -1, -1), Util::CVector(1, 1, 1)};
    bool lit = true;
    std::vector<std::string>* log = nullptr;

    explicit CBoxInstance(const std::string& instanceName = std::string()) { name = instanceName; }
    ~CBoxInstance() override
    {
        if (log)
            log->push_back("delete " + name);
    }
    void computeWorldBBox(Util::CAABBox& box) override
    {
        box.min = localBox.min + worldMatrix.t;
        box.max = localBox.max + worldMatrix.t;
    }
    bool isLit(Engine::CSceneRenderContext*) override { return lit; }
};

// A light that reaches a fixed box and records its link notices.
class CFakeLight : public Engine::CLight
{
public:
    Util::CAABBox box{Util::CVector(-10, -10, -10), Util::CVector(10, 10, 10)};
    std::vector<std::string> notices;

    explicit CFakeLight(const std::string& lightName = std::string()) { name = lightName; }
    void computeWorldBBox(Util::CAABBox& out) override { out = box; }
    void render(Engine::CSceneRenderContext*) override {}
    void renderAfterProbes(Engine::CSceneRenderContext*) override {}
    void onLinkAdded(Engine::CLightInfo* link) override
    {
        notices.push_back("added " + link->getInstance()->name);
    }
    void updateLink(Engine::CLightInfo* link) override
    {
        notices.push_back("update " + link->getInstance()->name);
    }
    void onLinkRemoved(Engine::CLightInfo* link) override
    {
        notices.push_back("removed " + link->getInstance()->name);
    }
};

// A shadow caster whose silhouette (point pairs, in its own space) and cap
// (indices into the silhouette's points; empty: none) are the test's, boxed
// by the unit-radius box around its position; counts the geometry requests.
class CSilhouetteCaster : public Engine::CInstance
{
public:
    std::vector<Util::CVector> silhouette;
    std::vector<uint16_t> cap;
    int geometryCalls = 0;

    void computeWorldBBox(Util::CAABBox& box) override
    {
        box.min = worldMatrix.t - Util::CVector(1, 1, 1);
        box.max = worldMatrix.t + Util::CVector(1, 1, 1);
    }
    bool canCastShadow() const override { return true; }
    void getGeometry(int, Engine::CSceneRenderContext*, const Util::CVector&,
                     std::vector<Util::CVector>& segments, std::vector<uint16_t>& indices) override
    {
        ++geometryCalls;
        segments = silhouette;
        indices = cap;
    }
};

// A caster at `at` of static kind `staticKind`, casting and receiving
// shadows, added to `scene` (which owns it) visible this frame and linked to
// `light`.
inline CSilhouetteCaster* addLinkedCaster(Engine::CScene& scene, Engine::CLight& light,
                                          const Util::CVector& at, int staticKind)
{
    CSilhouetteCaster* c = new CSilhouetteCaster;
    c->worldMatrix.t = at;
    c->kind = staticKind;
    c->castsShadows() = 1;
    c->receivesShadows() = 1;
    scene.addInstance(c);
    c->markVisible();
    auto* link = new Engine::CLightInfo;
    Engine::CLightInfo::link(link, c, &light, c->lightLinks, light.links);
    return c;
}

class CFakeProbe : public Engine::CProbeInstanceBase
{
public:
    explicit CFakeProbe(const std::string& probeName) { name = probeName; }
    void computeWorldBBox(Util::CAABBox& out) override { out = Util::CAABBox(worldMatrix.t, worldMatrix.t); }
};
} // namespace EngineTest
