// The lens-flare model: the look of a screen-space glow at a point of the
// scene with up to nine secondary elements strung along the line from that
// point through the screen centre, read from the scene file. Its instances
// (CLensFlareInstance) sit at the glowing points.
#pragma once

#include "engine/instance.h"
#include "engine/model.h"
#include "util/rgba.h"
#include "util/smart_ptr.h"

#include <cstdint>
#include <string>

namespace Driver3D
{
class CTexture;
}

namespace Engine
{
// Each channel becomes (channel x f) >> 8; f = 256 keeps the colour, f is
// expected in [0, 256].
Util::CRGBA scaleColor(Util::CRGBA colour, int f);

class CLensFlare : public IModel
{
public:
    static constexpr int ELEMENT_COUNT = 10; // 0: main element, 1-9: secondary

    Util::CSmartPtr<Driver3D::CTexture> textures[ELEMENT_COUNT];
    Util::CRGBA color{255, 255, 255, 255};
    Util::CRGBA secondColor{0, 0, 0, 255}; // stored only
    float sizes[ELEMENT_COUNT];
    float hiddenMainSize = 0.f;
    uint8_t lerpMainSize = 0;       // the main size follows the visibility
    float hiddenRotation = 0.f;     // degrees at zero visibility
    float positions[ELEMENT_COUNT]; // along the flare axis, 0 at the flare, 1 at the screen centre
    float fadeTime = 1.f;           // seconds for a full change; 0: immediate
    float axisScale = 1.f;
    uint8_t useDistanceFade = 0;
    float distanceFadeLimit = 1.f; // half screen widths
    uint8_t constantScreenSize = 0;
    uint8_t hasSecondColor = 0;
    float secondValue = 0.f; // stored only
    // Main element facing the camera under an identity world matrix; when
    // clear it lies in the instance's local XZ plane under its world matrix.
    uint8_t billboard = 1;

    explicit CLensFlare(const std::string& name = std::string());

    std::string getClassName() const override { return "CLensFlare"; }
    // No tag, no version: colour, fade time, axis scale, the distance fade,
    // constant size, ten (texture, size, position), the second colour, the
    // main element's hidden look, billboard, then the name.
    void serial(Util::IMStream& stream) override;
    CInstance* createInstance(CScene* scene) override;
    // Uploads every texture the flare has; nothing without a context and a
    // device (a scene read by a tool).
    void preloadResources(CSceneRenderContext* ctx) override;
};
} // namespace Engine
