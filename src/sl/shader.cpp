/*
 * Chooses which pass of a shade tree is drawn: the override pass first, else the normal or
 * alternate pair, indexed by fog state.
 */
#include "sl/shader.h"

#include "driver3d/driver.h"

namespace SL
{
CShader::~CShader() = default;

void CShaderShadeTree::setup(Driver3D::IDriver* driver, CShadingContext& ctx)
{
    if (overrideEnabled)
    {
        passes[PASS_OVERRIDE].setup(driver, ctx);
        return;
    }
    const int first = alternateEnabled ? PASS_ALTERNATE_FOG : PASS_FOG;
    // Fog adds 0 and no fog adds 1, so each no-fog pass must directly follow its fog pass.
    passes[first + (driver->isFogEnabled() ? 0 : 1)].setup(driver, ctx);
}

void CShaderShadeTree::prepare(Driver3D::IDriver* driver)
{
    for (CShaderPass& pass : passes)
        pass.prepare(driver);
}

Driver3D::CStateBlock& CShaderShadeTree::getStateBlock(int noFog)
{
    const int first = alternateEnabled ? PASS_ALTERNATE_FOG : PASS_FOG;
    return passes[first + (noFog ? 1 : 0)].stateBlock;
}
} // namespace SL
