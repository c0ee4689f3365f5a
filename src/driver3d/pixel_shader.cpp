/*
 * Describes an assembly-language pixel shader taken from given text, a file or a text resource,
 * and manages its attached driver data.
 */
#include "driver3d/pixel_shader.h"

#include "util/text_resource.h"

namespace Driver3D
{
// With isFile set, text is stored unread as the source.
CPixelShader::CPixelShader(const std::string& text, bool isFile)
{
    m_desc.source = text;
    m_desc.isFile = isFile;
    m_desc.language = SHADER_LANGUAGE_ASM;
}

CPixelShader::CPixelShader(int resourceId, const std::string& resourceType)
{
    m_desc.source = Util::getTextResource(resourceId, resourceType);
    m_desc.isFile = false;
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
    // Null while no driver data is attached.
    return info ? info->getShaderInfo() : nullptr;
}

void CPixelShader::reset()
{
    m_drvInfo = nullptr;
    clearDesc();
}
} // namespace Driver3D
