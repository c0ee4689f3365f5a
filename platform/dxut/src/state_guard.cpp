// Save and restore of the states the dialog drawing changes (state_guard.h).
#include "state_guard.h"

#include "painter.h"

#include <cassert>

namespace DXUTStandIn
{
// Brackets the dialog drawing: the constructor reads the caller's states, applyDrawingStates sets
// the dialog's own, and the destructor writes the saved ones back. The two tables drive all three
// steps, and saved value i belongs to table entry i. A state added to a table is therefore saved,
// set and restored without further code, as long as the member arrays have room.
const CStateGuard::RenderState CStateGuard::renderStates[] = {
    {D3DRS_ALPHABLENDENABLE, TRUE},
    {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
    {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
    {D3DRS_BLENDOP, D3DBLENDOP_ADD},
    {D3DRS_SEPARATEALPHABLENDENABLE, FALSE},
    {D3DRS_ALPHATESTENABLE, FALSE},
    {D3DRS_ZENABLE, D3DZB_FALSE},
    {D3DRS_ZWRITEENABLE, FALSE},
    {D3DRS_STENCILENABLE, FALSE},
    {D3DRS_CULLMODE, D3DCULL_NONE},
    {D3DRS_FILLMODE, D3DFILL_SOLID},
    {D3DRS_LIGHTING, FALSE},
    {D3DRS_FOGENABLE, FALSE},
    {D3DRS_SPECULARENABLE, FALSE},
    {D3DRS_COLORWRITEENABLE, 0xF},
    {D3DRS_SRGBWRITEENABLE, FALSE},
    {D3DRS_SCISSORTESTENABLE, FALSE},
    {D3DRS_CLIPPING, TRUE},
    {D3DRS_CLIPPLANEENABLE, 0},
};
const size_t CStateGuard::renderStateCount = sizeof renderStates / sizeof renderStates[0];

// Stage 0 passes the vertex colour and alpha straight through, and stage 1 ends the texture
// cascade.
const CStateGuard::StageState CStateGuard::stageStates[] = {
    {0, D3DTSS_COLOROP, D3DTOP_SELECTARG1}, {0, D3DTSS_COLORARG1, D3DTA_DIFFUSE},
    {0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1}, {0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE},
    {1, D3DTSS_COLOROP, D3DTOP_DISABLE},    {1, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
};
const size_t CStateGuard::stageStateCount = sizeof stageStates / sizeof stageStates[0];

CStateGuard::CStateGuard(IDirect3DDevice9* device) : m_device(device)
{
    // The saved values go into fixed arrays of 32 and 16 entries; the tables now use 19 and 6.
    assert(renderStateCount <= sizeof m_render / sizeof m_render[0]);
    assert(stageStateCount <= sizeof m_stage / sizeof m_stage[0]);
    for (size_t i = 0; i < renderStateCount; ++i)
        m_device->GetRenderState(renderStates[i].type, &m_render[i]);
    for (size_t i = 0; i < stageStateCount; ++i)
        m_device->GetTextureStageState(stageStates[i].stage, stageStates[i].type, &m_stage[i]);
    // The object getters add a reference to what they return, which keeps these objects alive
    // while the dialog's states replace them.
    m_device->GetTexture(0, &m_texture);
    m_device->GetVertexShader(&m_vertexShader);
    m_device->GetPixelShader(&m_pixelShader);
    m_device->GetVertexDeclaration(&m_declaration);
    m_device->GetFVF(&m_fvf);
    m_device->GetStreamSource(0, &m_stream, &m_streamOffset, &m_streamStride);
}

void CStateGuard::applyDrawingStates()
{
    for (size_t i = 0; i < renderStateCount; ++i)
        m_device->SetRenderState(renderStates[i].type, renderStates[i].value);
    for (size_t i = 0; i < stageStateCount; ++i)
        m_device->SetTextureStageState(stageStates[i].stage, stageStates[i].type, stageStates[i].value);
    m_device->SetTexture(0, nullptr);
    m_device->SetVertexShader(nullptr);
    m_device->SetPixelShader(nullptr);
    // Matches the layout of CPainter::Vertex. Stream 0 is not set here, since CPainter::flush
    // binds it for each draw.
    m_device->SetFVF(CPainter::fvf);
}

CStateGuard::~CStateGuard()
{
    for (size_t i = 0; i < renderStateCount; ++i)
        m_device->SetRenderState(renderStates[i].type, m_render[i]);
    for (size_t i = 0; i < stageStateCount; ++i)
        m_device->SetTextureStageState(stageStates[i].stage, stageStates[i].type, m_stage[i]);
    m_device->SetTexture(0, m_texture);
    m_device->SetVertexShader(m_vertexShader);
    m_device->SetPixelShader(m_pixelShader);
    // A declaration and an FVF replace each other on the device, so only one is restored; the FVF
    // serves when no declaration was set.
    if (m_declaration)
        m_device->SetVertexDeclaration(m_declaration);
    else
        m_device->SetFVF(m_fvf);
    m_device->SetStreamSource(0, m_stream, m_streamOffset, m_streamStride);
    // Gives up the references taken by the constructor, only after the objects are bound again.
    // Unset ones are null and skipped.
    for (IUnknown* held : {static_cast<IUnknown*>(m_texture), static_cast<IUnknown*>(m_vertexShader),
                           static_cast<IUnknown*>(m_pixelShader), static_cast<IUnknown*>(m_declaration),
                           static_cast<IUnknown*>(m_stream)})
        if (held)
            held->Release();
}
} // namespace DXUTStandIn
