// The dialog resource manager: the dialog font and the quad vertex buffer,
// following the device's creation, reset, loss and destruction.
#include "dxut_gui.h"

#include "painter.h"

// Keeps the font from device creation to destruction, and the vertex buffer only from reset to
// loss, because default-pool resources must be released before a device can be reset.
// OnCreateDevice has to succeed before OnResetDevice can. Each release also clears its pointer, so
// the loss and destroy calls may be repeated.
CDXUTDialogResourceManager::~CDXUTDialogResourceManager()
{
    OnDestroyDevice();
}

HRESULT CDXUTDialogResourceManager::OnCreateDevice(IDirect3DDevice9* device)
{
    if (!device)
        return D3DERR_INVALIDCALL;
    if (m_device == device && m_font)
        return S_OK;
    OnDestroyDevice();
    const HRESULT hr = D3DXCreateFontA(device, 14, 0, FW_NORMAL, 1, FALSE, DEFAULT_CHARSET,
                                       OUT_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "Arial", &m_font);
    if (FAILED(hr))
    {
        m_font = nullptr;
        return hr;
    }
    // Set only once the font exists, so a non-null device implies a font; OnResetDevice uses the
    // font on that basis.
    m_device = device;
    return S_OK;
}

HRESULT CDXUTDialogResourceManager::OnResetDevice()
{
    if (!m_device)
        return D3DERR_INVALIDCALL;
    // An existing buffer marks the reset as already done.
    if (m_vertexBuffer)
        return S_OK;
    HRESULT hr = m_font->OnResetDevice();
    if (FAILED(hr))
        return hr;
    hr = m_device->CreateVertexBuffer(vertexCapacity * sizeof(DXUTStandIn::CPainter::Vertex),
                                      D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, DXUTStandIn::CPainter::fvf,
                                      D3DPOOL_DEFAULT, &m_vertexBuffer, nullptr);
    if (FAILED(hr))
    {
        m_vertexBuffer = nullptr;
        // Undoes the font's reset, so that a later OnResetDevice can start over from the lost
        // state.
        m_font->OnLostDevice();
    }
    return hr;
}

void CDXUTDialogResourceManager::OnLostDevice()
{
    if (m_font)
        m_font->OnLostDevice();
    if (m_vertexBuffer)
    {
        m_vertexBuffer->Release();
        m_vertexBuffer = nullptr;
    }
}

void CDXUTDialogResourceManager::OnDestroyDevice()
{
    OnLostDevice();
    if (m_font)
    {
        m_font->Release();
        m_font = nullptr;
    }
    m_device = nullptr;
}
