/*
 * Draws text through D3DX and carries fonts and queries through device loss, reset and shutdown.
 * Fonts enter the driver's set on construction, and the driver walks that set to forward each
 * device event. Around a reset, loseFontsAndQueries has to come first, then resetFonts and
 * restoreQueries once the device works again.
 */
#include "font_dx9.h"

#include "driver_dx9.h"
#include "leak_counters.h"
#include "occlusion_query_dx9.h"
#include "render_target.h"

#include <cmath>

namespace Driver3D
{
CDX9Font::CDX9Font(CDriverDX9* driver, ID3DXFont* font) : m_font(font), m_driver(driver)
{
    ++leakCounters().fonts;
    driver->resources().fonts.insert(this);
}

CDX9Font::~CDX9Font()
{
    // If the driver is already gone, its set is gone too, so neither the set nor the D3DX font is
    // touched.
    if (CDriverDX9* driver = static_cast<CDriverDX9*>(m_driver.get()))
    {
        releaseFont();
        driver->resources().fonts.erase(this);
    }
    --leakCounters().fonts;
}

void CDX9Font::drawText(float x, float y, const std::string& text, Util::CRGBA color)
{
    CDriverDX9* driver = static_cast<CDriverDX9*>(m_driver.get());
    if (!m_font || !driver)
        return;
    RECT rect;
    // Positions are fractions of the back buffer: x 0.5 at a width of 1280 gives 640. The
    // rectangle stays empty because DT_NOCLIP lets the text run past it.
    rect.left = LONG(x * float(driver->getBackBufferWidth()));
    rect.top = LONG(y * float(driver->getBackBufferHeight()));
    rect.right = rect.left;
    rect.bottom = rect.top;
    const D3DCOLOR argb = D3DCOLOR_ARGB(color.A, color.R, color.G, color.B);
    m_font->DrawTextA(nullptr, text.c_str(), -1, &rect, DT_LEFT | DT_TOP | DT_NOCLIP, argb);
}

void CDX9Font::onLostDevice()
{
    if (m_font)
        m_font->OnLostDevice();
}

void CDX9Font::onResetDevice()
{
    if (m_font)
        m_font->OnResetDevice();
}

void CDX9Font::releaseFont()
{
    if (m_font)
        m_font->Release();
    m_font = nullptr;
}

// ---- driver operations

IFont* CDriverDX9::createFont(const std::string& faceName, int32_t height, uint32_t italicFlags)
{
    ID3DXFont* font = nullptr;
    // Only bit 0 of italicFlags counts: 3 gives italic, 2 does not.
    if (FAILED(D3DXCreateFontA(m_device, height, 0, 0, 1, BOOL(italicFlags & 1), DEFAULT_CHARSET,
                               OUT_DEFAULT_PRECIS, DEFAULT_QUALITY, 0, faceName.c_str(), &font)))
        font = nullptr; // the font draws nothing
    return new CDX9Font(this, font);
}

void CDriverDX9::loseFontsAndQueries()
{
    for (CDX9Font* font : m_rsc.fonts)
        font->onLostDevice();
    for (CDX9OcclusionQuery* query : m_rsc.queries)
        query->onLostDevice();
    // The device queries were just released, so none is running any more.
    m_rsc.currentQuery = nullptr;
}

void CDriverDX9::resetFonts()
{
    for (CDX9Font* font : m_rsc.fonts)
        font->onResetDevice();
}

void CDriverDX9::restoreQueries()
{
    for (CDX9OcclusionQuery* query : m_rsc.queries)
        query->onResetDevice(m_device);
}

void CDriverDX9::shutdownResources()
{
    // Destroying a query erases it from this set, which would invalidate a range loop's iterator;
    // taking the first until none is left avoids that.
    while (!m_rsc.queries.empty())
        destroyOcclusionQuery(*m_rsc.queries.begin());
    m_rsc.currentQuery = nullptr;
    deleteTextureRecords();
    // Device textures only the cache still holds go before the leak report.
    m_rsc.textures->clearIdle();
    for (CTexture2DRenderableDX9* target : m_rsc.targets2D)
        target->releaseResource(true);
    for (CTextureCubicRenderableDX9* target : m_rsc.targetsCube)
        target->releaseResource(true);
    // The font objects belong to the host and stay in the set; only their D3DX side goes, after
    // which drawText returns early.
    for (CDX9Font* font : m_rsc.fonts)
        font->releaseFont();
}
} // namespace Driver3D
