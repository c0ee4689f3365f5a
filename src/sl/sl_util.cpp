#include "sl/sl_util.h"

#include "c_locale_format.h"
#include "util/rgba.h"
#include "util/vector.h"

#include <cmath>
#include <string>

namespace SL
{
Driver3D::CCubicTextureProc* specularCubeMap(uint32_t size, float power)
{
    class CMF : public Driver3D::ICubicTextureFn
    {
    public:
        explicit CMF(float power) : m_power(power) {}
        void eval(Util::CRGBA& colour, const Util::CVector& direction) override
        {
            if (direction.z <= 0.f)
            {
                colour.set(0, 0, 0, 255);
                return;
            }
            const Util::CVector n = direction.normed();
            const int v = int(std::pow(n.z, m_power) * 255.f);
            colour.set(v, v, v, 255);
        }

    private:
        float m_power;
    };

    Driver3D::CCubicTextureProc* texture = new Driver3D::CCubicTextureProc(
        new CMF(power), size, "SpecCubeMap" + std::to_string(size) + ":" + formatFixed(power));
    texture->setCompressible(false);
    return texture;
}
} // namespace SL
