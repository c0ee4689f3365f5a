// Hot path: CShaderPass::setup runs for every draw and must not allocate.
#include "sl/shader_pass.h"

#include "driver3d/driver.h"
#include "sl/shading_context.h"
#include "util/log.h"

namespace SL
{
CShaderPass::CShaderPass() : vertexShader(std::string(), false) {}

void CShaderPass::prepare(Driver3D::IDriver* driver)
{
    // Without a program the textures are not prepared either.
    if (!hasProgram())
        return;
    driver->createVertexShaderDrvInfo(&vertexShader);
    if (Driver3D::CPixelShader* pixelShader = stateBlock.pixelShader.get())
        driver->createPixelShaderDrvInfo(pixelShader);
    for (const Util::CSmartPtr<CShaderTexture>& texture : samplerTextures)
        if (texture)
            texture->prepare(driver);
}

// Writes the parameter's rows to values and returns how many registers to upload, where 0 means
// none. The buffer must hold MAX_VALUE_ROWS vectors.
int CShaderPass::evaluate(CShaderParamBinding& binding, CShadingContext& ctx, Util::CVector4* values)
{
    const CShaderParam* param = binding.param.get();
    if (!param)
        return 0;
    const int rows = param->getNumRows();
    const int maxCount = param->getMaxArraySize();
    int count = param->getArraySize(ctx);
    if (rows <= 0 || maxCount <= 0 || count <= 0)
        return 0;
    // Tests the declared maximum, not the current count, so the outcome for a class does not
    // change from draw to draw.
    if (rows * maxCount > CShaderParam::MAX_VALUE_ROWS)
    {
        // A class that breaks the value contract: its value cannot be held.
        if (!binding.cutLogged)
            Util::debugPrintf("Shader parameter %s declares %d rows, more than %d: not uploaded",
                              param->getClassName().c_str(), rows * maxCount, CShaderParam::MAX_VALUE_ROWS);
        // One flag per binding serves both messages, which keeps a lasting condition from logging
        // on every draw.
        binding.cutLogged = true;
        return 0;
    }
    if (count > maxCount)
    {
        if (!binding.cutLogged)
            Util::debugPrintf("Shader parameter %s has %d elements, at most %d are uploaded",
                              param->getClassName().c_str(), count, maxCount);
        binding.cutLogged = true;
        count = maxCount;
    }
    // getValue is not told the reduced count, so each class must stop at its own maximum. A value
    // with 3 rows and 10 elements returns 30.
    param->getValue(ctx, values);
    return rows * count;
}

void CShaderPass::setup(Driver3D::IDriver* driver, CShadingContext& ctx)
{
    // One stack buffer is reused by all bindings, so each value must be uploaded before the next
    // evaluate call.
    Util::CVector4 values[CShaderParam::MAX_VALUE_ROWS];

    if ((origin == ORIGIN_COMPLEX_TREE || origin == ORIGIN_FAILED) && !standInLogged)
    {
        Util::debugPrint(origin == ORIGIN_COMPLEX_TREE
                             ? "Shader pass drawn with the complex-shader tree: its program is over the "
                               "profile's limits"
                             : "Shader pass drawn without programs: its program failed to compile");
        standInLogged = true;
    }

    driver->setVertexShader(hasProgram() ? &vertexShader : nullptr);
    for (CShaderParamBinding& binding : pixelBindings)
    {
        const int n = evaluate(binding, ctx, values);
        // Rows go to consecutive registers: firstRegister 8 with 3 rows fills 8, 9 and 10.
        for (int k = 0; k < n; ++k)
            driver->setPixelShaderConstant4f(uint32_t(binding.firstRegister + k), values[k].x, values[k].y,
                                             values[k].z, values[k].w);
    }
    for (CShaderParamBinding& binding : vertexBindings)
    {
        const int n = evaluate(binding, ctx, values);
        for (int k = 0; k < n; ++k)
            driver->setVertexShaderConstant(uint32_t(binding.firstRegister + k), &values[k].x);
    }
    // A negative register means that the program does not take this value. Otherwise the matrix
    // fills four registers in a row.
    if (mvpRegister >= 0)
        for (int r = 0; r < 4; ++r)
            driver->setVertexShaderConstant(uint32_t(mvpRegister + r), &ctx.mvpRows[r].x);
    if (fogRegister >= 0)
        driver->setVertexShaderConstant(uint32_t(fogRegister), &ctx.fogGradient.x);
    // Bounded by the sampler limit as well, since j also indexes the state block's textures.
    const size_t samplers = samplerTextures.size() < size_t(Driver3D::MAX_TEXTURE_SAMPLERS)
                                ? samplerTextures.size()
                                : size_t(Driver3D::MAX_TEXTURE_SAMPLERS);
    for (size_t j = 0; j < samplers; ++j)
    {
        Driver3D::CTexture* texture = samplerTextures[j] ? samplerTextures[j]->getTexture(ctx) : nullptr;
        // Assigning only on a change spares needless smart pointer work on each draw. An empty
        // slot clears its texture.
        if (stateBlock.textures[j].get() != texture)
            stateBlock.textures[j] = texture;
    }
    // Must follow the loop above, so that the driver receives this draw's textures.
    driver->setStateBlock(stateBlock);
}
} // namespace SL
