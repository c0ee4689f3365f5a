// Textures, render targets, shader records and compilation, fonts and
// occlusion queries of CDriverDX9.
//
// These services are not provided by this build of the layer yet: every
// operation below answers with the failure value its contract documents
// (null, false, nothing made), so callers take their ordinary fallback paths.
// Only the back buffer can be a render target.
#include "driver_dx9.h"

#include "util/log.h"

#include <stdexcept>

namespace Driver3D
{
bool CDriverDX9::readBackBuffer(Util::CBitmap& bitmap)
{
    return false;
}

void CDriverDX9::uploadTexture(CTexture* texture)
{
}

void CDriverDX9::createPixelShaderDrvInfo(CPixelShader* shader)
{
}

void CDriverDX9::createVertexShaderDrvInfo(CVertexShader* shader)
{
}

CTexture2DRenderable* CDriverDX9::createRenderTarget2D(int32_t bufferType, int32_t width, int32_t height,
                                                       const std::string& shareName, bool systemMemory)
{
    return nullptr;
}

CTextureCubicRenderable* CDriverDX9::createRenderTargetCube(int32_t bufferType, int32_t size,
                                                            const std::string& shareName)
{
    return nullptr;
}

bool CDriverDX9::getRenderTargetData(CTexture2DRenderable* destination, CTexture2DRenderable* source)
{
    return false;
}

void CDriverDX9::setRenderTargets(const CRenderTargetSet& targets)
{
    for (int i = 0; i < MAX_RENDER_TARGETS; ++i)
        if (targets.colorTargets[i].get())
            throw std::runtime_error("render-target textures are not supported by this device layer");
    if (targets.depthTarget.get())
        throw std::runtime_error("render-target textures are not supported by this device layer");
    // Back buffer only: colour target 0 and the default depth buffer.
    m_device->SetRenderTarget(0, m_backBuffer);
    for (int i = 1; i < m_caps.numRenderTargets; ++i)
        m_device->SetRenderTarget(DWORD(i), nullptr);
    m_device->SetDepthStencilSurface(m_depthStencil);
    m_targets = targets;
    // Applying a set restores the full scissor and depth range.
    m_scissor = Util::CVector4(-1.f, -1.f, -1.f, -1.f);
    setScissor(0.f, 0.f, 1.f, 1.f);
    m_minZ = m_maxZ = -1.f;
    setDepthRange(0.f, 1.f);
}

void CDriverDX9::copyTexture(CTexture* source, CTexture* destination, uint32_t count,
                             const CTextureRect* sourceRects, const CTextureRect* destinationRects,
                             int32_t sourceFace, int32_t destinationFace)
{
}

void CDriverDX9::copyRects(CTexture* source, CTexture* destination, uint32_t count,
                           const CTextureRect* sourceRects, const CTextureRect* destinationRects,
                           int32_t sourceFace, int32_t destinationFace)
{
}

IFont* CDriverDX9::createFont(const std::string& faceName, int32_t height, uint32_t italicFlags)
{
    return nullptr;
}

const CShaderCacheEntry* CDriverDX9::compileShader(const std::string& sourceOrFile, bool isFile,
                                                   const TDefineList& defines, const std::string& profile,
                                                   std::string& error)
{
    error = "shader compilation is not supported by this device layer";
    return nullptr;
}

void CDriverDX9::serialShaderCache(Util::IMStream& stream)
{
}

void CDriverDX9::rebuildVertexShaders()
{
}

IOcclusionQuery* CDriverDX9::createOcclusionQuery()
{
    return nullptr;
}

void CDriverDX9::destroyOcclusionQuery(IOcclusionQuery* query)
{
    delete query;
}

// ---- seams used by the state cache, the draws and the device life

IDirect3DVertexShader9* CDriverDX9::deviceVertexShader(CVertexShader* shader)
{
    return nullptr;
}

IDirect3DPixelShader9* CDriverDX9::devicePixelShader(CPixelShader* shader)
{
    return nullptr;
}

IDirect3DBaseTexture9* CDriverDX9::deviceTexture(CTexture* texture)
{
    return nullptr;
}

void CDriverDX9::refreshTexture(CTexture* texture)
{
}

std::string CDriverDX9::vertexShaderName(CVertexShader* shader)
{
    return "<unknown>";
}

void CDriverDX9::releaseShaders()
{
    if (m_device)
    {
        m_device->SetVertexShader(nullptr);
        m_device->SetPixelShader(nullptr);
    }
    m_requestedVertexShader = nullptr;
    m_currentVertexShader = nullptr;
    m_vertexShaderSent = m_device != nullptr;
    m_pixelShader = nullptr;
    m_pixelShaderInUse = false;
}

void CDriverDX9::releaseTextureResources()
{
}

void CDriverDX9::restoreTextureResources()
{
}

void CDriverDX9::loseFontsAndQueries()
{
}

void CDriverDX9::resetFonts()
{
}

void CDriverDX9::restoreQueries()
{
}

void CDriverDX9::shutdownResources()
{
}

void CDriverDX9::createDepthTarget()
{
}

void CDriverDX9::releaseDepthTarget()
{
}

void CDriverDX9::setTextureCacheLimit(uint32_t count)
{
}

void CDriverDX9::clearTextureCache()
{
}
} // namespace Driver3D
