// The link between an instance and a light that reaches it: a node of the
// instance-light relation, on the instance's list (CInstance::lightLinks)
// and on the light's (CLight::links). The light fills the per-link geometry
// and indirect colours; the instance-side refresh creates and drops links.
#pragma once

#include "util/binary_relation.h"
#include "util/vector.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace SL
{
class CShader;
class CShadingContext;
} // namespace SL

namespace Engine
{
class CInstance;
class CLight;
class CLightMap;
class CMaterialBase;
class CSceneRenderContext;

class CLightInfo : public Util::CBinaryRelation<CInstance, CLight, CLightInfo>
{
public:
    uint8_t lightPositionComputed = 0; // set by the light, cleared by the refresh
    uint8_t silhouetteComputed = 0;
    std::vector<std::pair<uint16_t, uint16_t>> silhouetteEdges;
    std::vector<uint16_t> capIndices;
    std::vector<Util::CVector> silhouettePoints; // silhouette edges as point pairs, object space
    uint8_t active = 0;
    Util::CVector axisColors[6]; // indirect light along +X, -X, +Y, -Y, +Z, -Z
    Util::CVector indirectFactor;
    CLightMap* staticEntry = nullptr; // the light's precomputed entry for the instance
    Util::CVector lightPosition;      // in the instance's object space

    CInstance* getInstance() const { return first; }
    CLight* getLight() const { return second; }

    // Answer for the precomputed entry when there is one, else for the instance.
    uint32_t getVertexFormat(CSceneRenderContext* ctx) const;
    int getNumMaterials() const;
    CMaterialBase* getMaterial(int index) const;
    void renderMaterial(CSceneRenderContext* ctx, int index, SL::CShader* shader) const;

    // Clears staticEntry, then, for a light without animated transform, looks
    // for the light's precomputed entry of this instance; true when found.
    bool findStaticLightEntry();
    // The six colours and the factor into the shading context, w = 1.0.
    void applyToContext(SL::CShadingContext& ctx) const;
};
} // namespace Engine
