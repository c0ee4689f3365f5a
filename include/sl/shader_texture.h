// Shader texture: names, at every draw, the texture a sampler of a shade tree
// binds. Most hold one fixed texture; others return what the shading context
// provides for this draw (reflection, refraction, spot texture, shadow map,
// specular cube map). Program generation merges equal shader textures into one
// sampler and chooses the sampler type from getTextureType. Counted (a new one
// has count 0); serial forms write nothing.
//
// Virtual slot order: destructor, isEqual, getClassId, getTextureType,
// getTexture, prepare.
#pragma once

#include "sl/shader_class_id.h"
#include "util/ref_counter.h"
#include "util/streamable.h"

#include <string>

namespace Driver3D
{
class CTexture;
class IDriver;
} // namespace Driver3D

namespace SL
{
class CShadingContext;

class CShaderTexture : public Util::CRefCounter, public Util::IStreamable
{
public:
    // Deleting a shader texture that is still referenced is a programming error.
    ~CShaderTexture() override;

    // True when the class ids are equal.
    virtual bool isEqual(const CShaderTexture& other) const { return getClassId() == other.getClassId(); }
    virtual CShaderClassId getClassId() const = 0;
    // Driver3D::ETextureType of what getTexture gives.
    virtual int getTextureType() const = 0;
    // The texture to bind at this draw; null binds none.
    virtual Driver3D::CTexture* getTexture(CShadingContext& ctx) const = 0;
    // Makes device objects ahead of the first draw; nothing by default.
    virtual void prepare(Driver3D::IDriver* driver) {}
};

// Class name and class id of a shader-texture class `Derived` that declares
// CLASS_NAME and CLASS_ID.
template <class Derived> class CShaderTextureImpl : public CShaderTexture
{
public:
    std::string getClassName() const override { return Derived::CLASS_NAME; }
    CShaderClassId getClassId() const override { return Derived::CLASS_ID; }
};
} // namespace SL
