// Text font made by IDriver::createFont. Slot order (shared by both
// deliverables): drawText first, then the destructor.
#pragma once

#include "util/rgba.h"

#include <string>

namespace Driver3D
{
class IFont
{
public:
    // x, y: position relative to the back buffer (0-1).
    virtual void drawText(float x, float y, const std::string& text, Util::CRGBA color) = 0;
    virtual ~IFont() {}
};
} // namespace Driver3D
