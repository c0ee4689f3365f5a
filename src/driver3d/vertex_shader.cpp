/*
 * Holds the description of an assembly vertex shader, taken from a string or a text resource, and
 * gives access to the driver's record for it. That record is deleted together with the shader.
 */
#include "driver3d/vertex_shader.h"

#include "util/text_resource.h"

namespace Driver3D
{
CVertexShader::CVertexShader(const std::string& text, bool isFile)
{
    m_desc.source = text;
    m_desc.isFile = isFile;
    m_desc.language = SHADER_LANGUAGE_ASM;
}

CVertexShader::CVertexShader(int resourceId, const std::string& resourceType)
{
    m_desc.source = Util::getTextResource(resourceId, resourceType);
    m_desc.isFile = false;
    m_desc.language = SHADER_LANGUAGE_ASM;
}

CVertexShader::~CVertexShader()
{
    delete m_drvInfo.get();
    m_drvInfo = nullptr;
}

const CShaderCacheEntry* CVertexShader::getShaderInfo()
{
    // There is no shader info until a driver record is attached.
    CVertexShaderDrvInfo* info = m_drvInfo.get();
    return info ? info->getShaderInfo() : nullptr;
}

void CVertexShader::reset()
{
    m_drvInfo = nullptr;
    clearDesc();
}
} // namespace Driver3D
