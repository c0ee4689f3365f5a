// Render-target textures of the driver. Their device resources live in the
// default pool: device loss and resize release them (contents lost), and they
// are made again, with the stored size and type, when next bound or after the
// reset. A target registers with its driver for its life and forgets it when
// the driver goes first.
#pragma once

#include "driver3d/texture.h"
#include "util/obs_ptr.h"

#include <d3d9.h>

#include <string>

namespace Util
{
class CBitmap;
}

namespace Driver3D
{
class CDriverDX9;
class IDriver;

class CTexture2DRenderableDX9 : public CTexture2DRenderable
{
public:
    CTexture2DRenderableDX9(CDriverDX9* driver, int bufferType, int width, int height,
                            const std::string& shareName, bool systemMemory);
    ~CTexture2DRenderableDX9() override;

    int getFormat() override { return m_type; }
    std::string getShareName() override { return m_shareName; }
    int getDimension() override { return 2; }
    bool takeContentsLost(bool clear) override;
    int getWidth() override { return m_width; }
    int getHeight() override { return m_height; }
    // 1 read (four-float targets), 2 not a four-float target, 3 flag set,
    // 4 not a system-memory target or the lock failed.
    int readBack(Util::CBitmap& bitmap, bool flag) override;
    void resize(int width, int height) override;

    // Makes the device resource; false on failure.
    bool create();
    // Releases it; `lost` marks the contents lost and asks for re-creation.
    void releaseResource(bool lost);
    bool hasResource() const { return m_texture || m_surface; }
    bool isSystemMemory() const { return m_systemMemory; }
    // The texture to sample (null for surface kinds), made again when missing.
    IDirect3DBaseTexture9* deviceTexture();
    // The surface to draw into or copy from, with a reference for the caller;
    // made again when missing. Null on failure.
    IDirect3DSurface9* acquireSurface();

private:
    Util::CObsPtr<IDriver> m_driver;
    int m_type;
    int m_width;
    int m_height;
    bool m_systemMemory;
    std::string m_shareName;
    IDirect3DTexture9* m_texture = nullptr;
    IDirect3DSurface9* m_surface = nullptr;
    bool m_needsRecreate = false;
    bool m_contentsLost = true;
};

class CTextureCubicRenderableDX9 : public CTextureCubicRenderable
{
public:
    CTextureCubicRenderableDX9(CDriverDX9* driver, int bufferType, int size, const std::string& shareName);
    ~CTextureCubicRenderableDX9() override;

    int getFormat() override { return m_type; }
    void releaseBitmaps() override {}
    std::string getShareName() override { return m_shareName; }
    int getDimension() override { return 3; }
    bool takeContentsLost(bool clear) override;
    int getSize() override { return m_size; }
    void setSize(int size) override;

    bool create();
    void releaseResource(bool lost);
    bool hasResource() const { return m_texture != nullptr; }
    IDirect3DBaseTexture9* deviceTexture();
    IDirect3DSurface9* acquireSurface(int face);

private:
    Util::CObsPtr<IDriver> m_driver;
    int m_type;
    int m_size;
    std::string m_shareName;
    IDirect3DCubeTexture9* m_texture = nullptr;
    bool m_needsRecreate = false;
    bool m_contentsLost = true;
};
} // namespace Driver3D
