// Saves the device states the dialog drawing changes and puts them back when
// it goes out of scope: render states, the texture stage states of stages 0
// and 1, texture 0, both shaders, the vertex layout (declaration or FVF) and
// stream 0. Reads go through the device's Get* methods, so the states are
// whatever the caller last set.
#pragma once

#include "d3d9.h"

namespace DXUTStandIn
{
class CStateGuard
{
public:
    explicit CStateGuard(IDirect3DDevice9* device);
    ~CStateGuard();
    CStateGuard(const CStateGuard&) = delete;
    CStateGuard& operator=(const CStateGuard&) = delete;

    // The render states and stage states saved, with the values the dialog draws with.
    struct RenderState
    {
        D3DRENDERSTATETYPE type;
        DWORD value;
    };
    struct StageState
    {
        DWORD stage;
        D3DTEXTURESTAGESTATETYPE type;
        DWORD value;
    };
    static const RenderState renderStates[];
    static const size_t renderStateCount;
    static const StageState stageStates[];
    static const size_t stageStateCount;

    // Sets the drawing states of the dialog (untextured, blended, depth off).
    void applyDrawingStates();

private:
    IDirect3DDevice9* m_device;
    DWORD m_render[32];
    DWORD m_stage[16];
    DWORD m_fvf = 0;
    IDirect3DBaseTexture9* m_texture = nullptr;
    IDirect3DVertexShader9* m_vertexShader = nullptr;
    IDirect3DPixelShader9* m_pixelShader = nullptr;
    IDirect3DVertexDeclaration9* m_declaration = nullptr;
    IDirect3DVertexBuffer9* m_stream = nullptr;
    UINT m_streamOffset = 0, m_streamStride = 0;
};
} // namespace DXUTStandIn
