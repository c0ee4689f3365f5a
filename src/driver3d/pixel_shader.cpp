#include "driver3d/pixel_shader.h"

namespace Driver3D
{
CPixelShader::CPixelShader(const std::string& text, bool isFile)
{
    m_desc.source = text;
    m_desc.isFile = isFile;
    m_desc.language = SHADER_LANGUAGE_ASM;
}

CPixelShader::~CPixelShader()
{
    delete m_drvInfo.get();
    m_drvInfo = nullptr;
}

const CShaderCacheEntry* CPixelShader::getShaderInfo()
{
    CPixelShaderDrvInfo* info = m_drvInfo.get();
    return info ? info->getShaderInfo() : nullptr;
}

void CPixelShader::reset()
{
    m_drvInfo = nullptr;
    clearDesc();
}
} // namespace Driver3D
