// Text font of the driver over a D3DX font. The D3DX font may be missing (its
// creation failed): drawing then does nothing. The font belongs to the host;
// it leaves the driver's list when destroyed, and keeps working (drawing
// nothing) when the driver went first.
#pragma once

#include "driver3d/font.h"
#include "util/obs_ptr.h"

#include <d3dx9core.h>

namespace Driver3D
{
class CDriverDX9;
class IDriver;

class CDX9Font : public IFont
{
public:
    CDX9Font(CDriverDX9* driver, ID3DXFont* font);
    ~CDX9Font() override;

    // Draws at (x * back-buffer width, y * back-buffer height), left and top
    // aligned, without clipping.
    void drawText(float x, float y, const std::string& text, Util::CRGBA color) override;

    void onLostDevice();
    void onResetDevice();
    // Releases the D3DX font for good (driver shutdown).
    void releaseFont();
    ID3DXFont* getFont() const { return m_font; }

private:
    ID3DXFont* m_font;
    Util::CObsPtr<IDriver> m_driver;
};
} // namespace Driver3D
