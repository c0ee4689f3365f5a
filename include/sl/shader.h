// What a material hands to the renderer: an object that, for one draw,
// installs a vertex shader, uploads every constant from the shading context
// and applies a render-state block with a pixel shader and its textures.
// CShaderShadeTree is the shader built from a shade tree: five passes, one
// chosen per draw from the device's fog state and two switches.
//
// Virtual slot order: destructor, setup, prepare, hasOverridePass,
// hasAlternatePasses, enableOverridePass, disableOverridePass,
// enableAlternatePasses, disableAlternatePasses, getStateBlock,
// getOverrideStateBlock. Counted; prepared once, set up per draw.
#pragma once

#include "driver3d/state_block.h"
#include "sl/shader_pass.h"
#include "util/ref_counter.h"

namespace Driver3D
{
class IDriver;
}

namespace SL
{
class CShadingContext;

class CShader : public Util::CRefCounter
{
public:
    // Deleting a shader that is still referenced is a programming error.
    ~CShader() override;

    // Installs the chosen pass for one draw (ends with IDriver::setStateBlock).
    virtual void setup(Driver3D::IDriver* driver, CShadingContext& ctx) = 0;
    // Makes the device objects of every pass.
    virtual void prepare(Driver3D::IDriver* driver) = 0;
    virtual bool hasOverridePass() const = 0;
    virtual bool hasAlternatePasses() const = 0;
    // The switches stay as set until switched back.
    virtual void enableOverridePass() = 0;
    virtual void disableOverridePass() = 0;
    virtual void enableAlternatePasses() = 0;
    virtual void disableAlternatePasses() = 0;
    // The block of the fog pass (noFog 0) or no-fog pass (noFog 1) of the
    // current pair, for callers to adjust before a draw.
    virtual Driver3D::CStateBlock& getStateBlock(int noFog) = 0;
    virtual Driver3D::CStateBlock& getOverrideStateBlock() = 0;
};

class CShaderShadeTree : public CShader
{
public:
    enum EPass
    {
        PASS_FOG = 0,
        PASS_NO_FOG = 1,
        PASS_OVERRIDE = 2,
        PASS_ALTERNATE_FOG = 3,
        PASS_ALTERNATE_NO_FOG = 4,
        PASS_COUNT = 5
    };

    // With the override pass enabled, sets it up; otherwise the fog pass
    // (device fog on) or no-fog pass of the alternate pair when enabled, else
    // of the normal pair.
    void setup(Driver3D::IDriver* driver, CShadingContext& ctx) override;
    void prepare(Driver3D::IDriver* driver) override;
    // True when the override pass holds a program.
    bool hasOverridePass() const override { return passes[PASS_OVERRIDE].hasProgram(); }
    // True when the alternate fog pass holds a program.
    bool hasAlternatePasses() const override { return passes[PASS_ALTERNATE_FOG].hasProgram(); }
    void enableOverridePass() override { overrideEnabled = true; }
    void disableOverridePass() override { overrideEnabled = false; }
    void enableAlternatePasses() override { alternateEnabled = true; }
    void disableAlternatePasses() override { alternateEnabled = false; }
    Driver3D::CStateBlock& getStateBlock(int noFog) override;
    Driver3D::CStateBlock& getOverrideStateBlock() override { return passes[PASS_OVERRIDE].stateBlock; }

    CShaderPass& getPass(EPass pass) { return passes[pass]; }

    CShaderPass passes[PASS_COUNT]; // in EPass order
    bool overrideEnabled = false;
    bool alternateEnabled = false;
};
} // namespace SL
