// The shader textures of the shading language: a fixed texture, and the
// per-draw images of the shading context (reflection, refraction, spot
// texture, shadow map, specular cube map). Those that read the context return
// null when its observer pointer is empty or its texture was destroyed.
#pragma once

#include "driver3d/texture.h"
#include "sl/shader_texture.h"
#include "util/smart_ptr.h"

#include <cstdint>

namespace SL
{
// Always the texture it holds (one counted reference). Equal to another when
// it holds the same texture, or when both textures are shared with the same
// share name and the same filters, address modes and mipmaps flag (the
// projected flag is not compared). Read from a stream it holds none: type 0,
// no texture, prepare does nothing.
class CShaderTextureFromPtr : public CShaderTextureImpl<CShaderTextureFromPtr>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderTextureFromPtr";
    static constexpr CShaderClassId CLASS_ID{0x26ed2e8f, 0x66d744a2};

    explicit CShaderTextureFromPtr(Driver3D::CTexture* texture = nullptr) : m_texture(texture) {}

    bool isEqual(const CShaderTexture& other) const override;
    int getTextureType() const override;
    Driver3D::CTexture* getTexture(CShadingContext& ctx) const override { return m_texture.get(); }
    // Uploads the held texture, so its device texture exists before the first draw.
    void prepare(Driver3D::IDriver* driver) override;

    // The held texture (null for none).
    Driver3D::CTexture* getHeldTexture() const { return m_texture.get(); }

private:
    Util::CSmartPtr<Driver3D::CTexture> m_texture;
};

// Base of the textures whose type is given at construction (0 2-D, 2 cube);
// equal by class id alone, whatever the type.
template <class Derived> class CShaderTextureOfType : public CShaderTextureImpl<Derived>
{
public:
    explicit CShaderTextureOfType(int32_t textureType) : textureType(textureType) {}
    int getTextureType() const override { return textureType; }

    int32_t textureType;
};

// The context's reflection image.
class CShaderTextureReflect : public CShaderTextureOfType<CShaderTextureReflect>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderTextureReflect";
    static constexpr CShaderClassId CLASS_ID{0x763c72ad, 0x564a0d14};

    explicit CShaderTextureReflect(int32_t textureType = Driver3D::TEXTURE_2D)
        : CShaderTextureOfType(textureType)
    {
    }
    Driver3D::CTexture* getTexture(CShadingContext& ctx) const override;
};

// The context's refraction image.
class CShaderTextureRefract : public CShaderTextureOfType<CShaderTextureRefract>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderTextureRefract";
    static constexpr CShaderClassId CLASS_ID{0x750f0e30, 0x7cce6b65};

    explicit CShaderTextureRefract(int32_t textureType = Driver3D::TEXTURE_2D)
        : CShaderTextureOfType(textureType)
    {
    }
    Driver3D::CTexture* getTexture(CShadingContext& ctx) const override;
};

// The context's spot texture (a cube).
class CShaderTextureSpot : public CShaderTextureImpl<CShaderTextureSpot>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderTextureSpot";
    static constexpr CShaderClassId CLASS_ID{0x2fb53dd8, 0x50fe7f8b};

    int getTextureType() const override { return Driver3D::TEXTURE_CUBE; }
    Driver3D::CTexture* getTexture(CShadingContext& ctx) const override;
};

// The context's shadow-map target (2-D).
class CShaderTextureShadowMap : public CShaderTextureImpl<CShaderTextureShadowMap>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderTextureShadowMap";
    static constexpr CShaderClassId CLASS_ID{0x0e371d76, 0x412440c9};

    int getTextureType() const override { return Driver3D::TEXTURE_2D; }
    Driver3D::CTexture* getTexture(CShadingContext& ctx) const override;
};

// The specular-lobe cube map of the context's specularity s (clamped to
// [0, 1]): entry floor(15 s) of the context's cache, made on first use with
// face size 128 and power 240 s + 16. An entry keeps the power of the draw
// that filled it.
class CShaderTextureSpecularCubeMap : public CShaderTextureImpl<CShaderTextureSpecularCubeMap>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderTextureSpecularCubeMap";
    static constexpr CShaderClassId CLASS_ID{0x6858056b, 0x329d4b32};
    static constexpr uint32_t FACE_SIZE = 128;

    int getTextureType() const override { return Driver3D::TEXTURE_CUBE; }
    Driver3D::CTexture* getTexture(CShadingContext& ctx) const override;
};
} // namespace SL
