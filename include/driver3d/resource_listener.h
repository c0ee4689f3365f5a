// Listener of the device layer's object registry: told, in ascending pointer
// order of the registered listeners, right after each named device resource is
// made. Nine slots and no virtual destructor (slot 0 is onTextureCreated); the
// registry never owns a listener.
#pragma once

namespace Driver3D
{
class IResourceListener
{
public:
    virtual void onTextureCreated() = 0;  // 2D texture or 2D render target
    virtual void onTextureUploaded() = 0; // 2D or volume texture
    virtual void onCubeTextureUploaded() = 0;
    virtual void onPixelShaderCreated() = 0;
    virtual void onVertexShaderCreated() = 0;
    virtual void onPixelShaderCompiled() = 0;
    virtual void onVertexShaderCompiled() = 0;
    virtual void onVertexBufferCreated() = 0;
    virtual void onIndexBufferCreated() = 0;

protected:
    ~IResourceListener() = default;
};
} // namespace Driver3D
