// Lua values standing where the shading language expects its own objects:
// a shader texture asking a Lua table for its texture per draw, shader
// parameters whose value comes from a Lua function per draw, and texel
// functors of procedural textures that call a Lua function per texel.
//
// Every adapter holds its Lua value through a Util::CLuaObject, which watches
// its Lua state: once the state is gone the texel functors answer the magenta
// fallback without touching Lua. Nothing of the Lua value is ever stored.
#pragma once

#include "driver3d/cubic_texture_proc.h"
#include "driver3d/texture_2d_proc.h"
#include "sl/shader_param.h"
#include "sl/shader_texture.h"
#include "util/lua_object.h"
#include "util/rgba.h"

namespace Engine
{
// Asks the table's method "getTexture"(context) for the texture of each draw.
class CShaderTextureFromLua : public SL::CShaderTexture
{
public:
    static constexpr SL::CShaderClassId CLASS_ID{0x1304422e, 0x0fbe1c52};

    CShaderTextureFromLua(const Util::CLuaObject& table, int32_t textureType);

    // Same class and the same Lua value, compared raw.
    bool isEqual(const SL::CShaderTexture& other) const override;
    SL::CShaderClassId getClassId() const override { return CLASS_ID; }
    std::string getClassName() const override { return "CShaderTextureFromLua"; }
    int getTextureType() const override { return m_textureType; }
    // Lua errors and type errors throw to the caller.
    Driver3D::CTexture* getTexture(SL::CShadingContext& ctx) const override;

    const Util::CLuaObject& getTable() const { return m_table; }

private:
    mutable Util::CLuaObject m_table;
    int32_t m_textureType;
};

// One float4 from a Lua function(context): four numbers (stored in reverse
// order of the results) or a CRGBA (each byte / 255).
class CShaderParamLuaVector : public SL::CShaderParam
{
public:
    static constexpr SL::CShaderClassId CLASS_ID{0x513f5c93, 0x23c04f72};

    // Takes the function from the top of the stack (popping it).
    explicit CShaderParamLuaVector(Util::CLuaState& state);
    explicit CShaderParamLuaVector(const Util::CLuaObject& function) : m_function(function) {}

    void getValue(SL::CShadingContext& ctx, Util::CVector4* out) const override;
    SL::CShaderClassId getClassId() const override { return CLASS_ID; }
    bool isEqual(const SL::CShaderParam& other) const override;
    SL::CShaderParam* clone() const override { return new CShaderParamLuaVector(m_function); }

private:
    mutable Util::CLuaObject m_function;
};

// Three float4 rows from a Lua function(context) returning a CMatrix34;
// identity until a result, a string result is logged.
class CShaderParamLuaMatrix : public SL::CShaderParam
{
public:
    static constexpr SL::CShaderClassId CLASS_ID{0x20df6db4, 0x493a49c9};

    explicit CShaderParamLuaMatrix(Util::CLuaState& state);
    explicit CShaderParamLuaMatrix(const Util::CLuaObject& function) : m_function(function) {}

    int getNumRows() const override { return 3; }
    void getValue(SL::CShadingContext& ctx, Util::CVector4* out) const override;
    SL::CShaderClassId getClassId() const override { return CLASS_ID; }
    bool isEqual(const SL::CShaderParam& other) const override;
    SL::CShaderParam* clone() const override { return new CShaderParamLuaMatrix(m_function); }

private:
    mutable Util::CLuaObject m_function;
};

// Opaque magenta: the colour of texels whose function failed.
const Util::CRGBA& luaTexelFallback();

// Texel colour from four Lua results: nil gives 0 (255 for alpha), numbers
// are clamped to [0, 255] and truncated. The function failing once (or its
// state being gone) gives the fallback for every later texel.
class C2DTexFnLua : public Driver3D::I2DTexFn
{
public:
    // Takes the function from the top of the stack (popping it).
    explicit C2DTexFnLua(Util::CLuaState& state);
    void eval(Util::CRGBA& colour, float u, float v) override;
    bool hasFailed() const { return m_failed != 0; }

private:
    Util::CLuaObject m_function;
    uint8_t m_failed = 0;
};

class CCubicTexFnLua : public Driver3D::ICubicTextureFn
{
public:
    explicit CCubicTexFnLua(Util::CLuaState& state);
    void eval(Util::CRGBA& colour, const Util::CVector& direction) override;
    bool hasFailed() const { return m_failed != 0; }

private:
    Util::CLuaObject m_function;
    uint8_t m_failed = 0;
};
} // namespace Engine
