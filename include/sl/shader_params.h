// The shader parameters of the shading language itself: constants, rows of the
// context's matrices, the viewer and light positions, light attenuation, the
// colour blender, products of two parameters, bone arrays and the spot-light
// and shadow-map matrices. Each reads its value from the shading context at
// every draw; class names, ids and serial forms are fixed (scene files name
// them). Serial forms write nothing unless a class says otherwise; no class
// writes a version byte.
#pragma once

#include "sl/shader_param.h"
#include "util/smart_ptr.h"
#include "util/stream.h"
#include "util/vector4.h"

#include <cstdint>
#include <string>

namespace SL
{
// A fixed value. Serial: the four floats.
class CShaderParamConstant : public CShaderParamImpl<CShaderParamConstant>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamConstant";
    static constexpr CShaderClassId CLASS_ID{0x035d7c76, 0x212b007c};

    explicit CShaderParamConstant(const Util::CVector4& value = Util::CVector4()) : value(value) {}
    void getValue(CShadingContext& ctx, Util::CVector4* out) const override { out[0] = value; }
    bool hasSameFields(const CShaderParamConstant& other) const { return value == other.value; }
    void serial(Util::IMStream& stream) override;

    Util::CVector4 value;
};

// Base of the parameters that give one row (0-3) of a context matrix; any
// other row gives (0, 0, 0, 0). Serial: the row as int32.
template <class Derived> class CShaderParamRow : public CShaderParamImpl<Derived>
{
public:
    explicit CShaderParamRow(int32_t row) : row(row) {}
    bool hasSameFields(const Derived& other) const { return row == other.row; }
    void serial(Util::IMStream& stream) override;

    int32_t row;
};

template <class Derived> void CShaderParamRow<Derived>::serial(Util::IMStream& stream)
{
    stream.serial(row);
}

// Row of the normal matrix, object to world.
class CShaderParamNormalModelRow : public CShaderParamRow<CShaderParamNormalModelRow>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamNormalModelRow";
    static constexpr CShaderClassId CLASS_ID{0x3ce90cbb, 0x00e25a06};

    explicit CShaderParamNormalModelRow(int32_t row = 0) : CShaderParamRow(row) {}
    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
};

// Row of the normal matrix, object to view.
class CShaderParamNormalModelViewRow : public CShaderParamRow<CShaderParamNormalModelViewRow>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamNormalModelViewRow";
    static constexpr CShaderClassId CLASS_ID{0x1c7b7c61, 0x7ebb127a};

    explicit CShaderParamNormalModelViewRow(int32_t row = 0) : CShaderParamRow(row) {}
    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
};

// Row of the context's world-view-projection rows.
class CShaderParamMVPRow : public CShaderParamRow<CShaderParamMVPRow>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamMVPRow";
    static constexpr CShaderClassId CLASS_ID{0x3a3611a1, 0x62a06f14};

    explicit CShaderParamMVPRow(int32_t row = 0) : CShaderParamRow(row) {}
    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
};

// (camera position in object space, 1). Serial: the tag 'shpm'.
class CShaderParamLocalViewer : public CShaderParamImpl<CShaderParamLocalViewer>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamLocalViewer";
    static constexpr CShaderClassId CLASS_ID{0x07b17dd3, 0x22f256f4};

    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
    void serial(Util::IMStream& stream) override;
};

// (light position in object space, 1), or, under an enabled vertex-stream
// setup, the stream's light-position set.
class CShaderParamLightPos : public CShaderParamImpl<CShaderParamLightPos>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamLightPos";
    static constexpr CShaderClassId CLASS_ID{0x20bd324d, 0x67510258};

    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
    bool isVertexStreamValue(const CVertexStreamSetup& setup) const override { return setup.enabled != 0; }
    std::string getVertexStreamExpression(const CVertexStreamSetup& setup,
                                          int firstTexCoordSet) const override;
};

// (scale / light radius, bias, 1, 0), or, under an enabled vertex-stream
// setup, the same with the stream's attenuation factor in place of
// 1 / radius. A clone is always (0.5, 0.5).
class CShaderParamLightAtten : public CShaderParamImpl<CShaderParamLightAtten>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamLightAtten";
    static constexpr CShaderClassId CLASS_ID{0x46391820, 0x23d8705a};

    explicit CShaderParamLightAtten(float scale = 0.5f, float bias = 0.5f) : scale(scale), bias(bias) {}
    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
    CShaderParam* clone() const override { return new CShaderParamLightAtten(0.5f, 0.5f); }
    bool hasSameFields(const CShaderParamLightAtten& other) const
    {
        return scale == other.scale && bias == other.bias;
    }
    bool isVertexStreamValue(const CVertexStreamSetup& setup) const override { return setup.enabled != 0; }
    std::string getVertexStreamExpression(const CVertexStreamSetup& setup,
                                          int firstTexCoordSet) const override;

    float scale, bias;
};

// Blends colour A into colour B over time: t = speed x (local time or time);
// without ping-pong d = t mod 1 (repeat) or min(t, 1); with ping-pong d runs
// 0 -> 1 -> 0 over two units (repeat) or min(t, 1); the value is A + d (B - A).
// The second float takes part only in equality.
class CShaderParamColorBlender : public CShaderParamImpl<CShaderParamColorBlender>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamColorBlender";
    static constexpr CShaderClassId CLASS_ID{0x4177572d, 0x288b6023};

    CShaderParamColorBlender() = default;
    CShaderParamColorBlender(float speed, float secondValue, const Util::CVector4& colorA,
                             const Util::CVector4& colorB, uint8_t pingPong, uint8_t repeat,
                             uint8_t useLocalTime)
        : speed(speed), secondValue(secondValue), colorA(colorA), colorB(colorB), pingPong(pingPong),
          repeat(repeat), useLocalTime(useLocalTime)
    {
    }
    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
    bool hasSameFields(const CShaderParamColorBlender& other) const;

    float speed = 0.f;
    float secondValue = 0.f;
    Util::CVector4 colorA, colorB;
    uint8_t pingPong = 0;
    uint8_t repeat = 0;
    uint8_t useLocalTime = 0;
};

// First row of a times first row of b, component by component. Clones share
// a and b. Read from a stream it has neither: value (0, 0, 0, 0), equal only
// to itself.
class CShaderParamMultiply : public CShaderParamImpl<CShaderParamMultiply>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamMultiply";
    static constexpr CShaderClassId CLASS_ID{0x4981639a, 0x0eb3602f};

    CShaderParamMultiply() = default;
    CShaderParamMultiply(CShaderParam* a, CShaderParam* b) : a(a), b(b) {}
    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
    bool isEqual(const CShaderParam& other) const override;

    Util::CSmartPtr<CShaderParam> a, b;
};

// Three rows per bone matrix of the context, at most MAX_BONES bones
// ("BoneMatrixArray" of skinning programs).
class CShaderParamBoneArray : public CShaderParamImpl<CShaderParamBoneArray>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamBoneArray";
    static constexpr CShaderClassId CLASS_ID{0x27c81283, 0x0d000b6b};
    static constexpr int MAX_BONES = 40;

    int getNumRows() const override { return 3; }
    int getMaxArraySize() const override { return MAX_BONES; }
    // The context's bone count, which may exceed MAX_BONES (mesh data).
    int getArraySize(CShadingContext& ctx) const override;
    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
};

// Three rows of spot matrix x model matrix: object to spot-light space.
class CShaderParamLocalToSpotCubeMap : public CShaderParamImpl<CShaderParamLocalToSpotCubeMap>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamLocalToSpotCubeMap";
    static constexpr CShaderClassId CLASS_ID{0x0b180aca, 0x15985533};

    int getNumRows() const override { return 3; }
    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
};

// Four rows from object space to the texture space of a colour shadow map,
// biased by 0.9 texel (the third row repeated as the fourth).
class CShaderParamLocalToSpotShadowMapRGB : public CShaderParamImpl<CShaderParamLocalToSpotShadowMapRGB>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamLocalToSpotShadowMapRGB";
    static constexpr CShaderClassId CLASS_ID{0x25122c5a, 0x45b41c84};

    int getNumRows() const override { return 4; }
    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
};

// Four rows of the hardware shadow-map matrix times the model matrix.
class CShaderParamLocalToSpotShadowMapHW : public CShaderParamImpl<CShaderParamLocalToSpotShadowMapHW>
{
public:
    static constexpr const char* CLASS_NAME = "CShaderParamLocalToSpotShadowMapHW";
    static constexpr CShaderClassId CLASS_ID{0x40386867, 0x5e750b6c};

    int getNumRows() const override { return 4; }
    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
};

// (x / width, y / height, 0, 0) over the context's shadow map, in texels;
// (0, 0, 0, 0) without one.
class CShadowMapOffset : public CShaderParamImpl<CShadowMapOffset>
{
public:
    static constexpr const char* CLASS_NAME = "CShadowMapOffset";
    static constexpr CShaderClassId CLASS_ID{0x7837364a, 0x08bc3019};

    CShadowMapOffset(int32_t x = 0, int32_t y = 0) : x(x), y(y) {}
    void getValue(CShadingContext& ctx, Util::CVector4* out) const override;
    bool hasSameFields(const CShadowMapOffset& other) const { return x == other.x && y == other.y; }

    int32_t x, y;
};
} // namespace SL
