/*
 * Fetches the world matrix from the driver and derives from it, on demand, the
 * world-view-projection matrix and two sets of normal rows. refreshWorldMatrix marks the three
 * derived values stale, and each getter recomputes its own on the first read after that. Later
 * reads return the kept value, so viewMatrix must be set before getNormalModelViewRow first runs
 * after a refresh.
 */
#include "sl/shading_context.h"

#include "util/matrix3.h"

namespace SL
{
namespace
{
// The 3x3 part (rows 0-2, columns 0-2) of a column-vector matrix.
Util::CMatrix3 upperLeft(const Util::CMatrix4& a)
{
    Util::CMatrix3 m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m(r, c) = a(r, c);
    return m;
}

// The rows of a 3x3 matrix with w = 0, then (0, 0, 0, 1).
void storeRows(const Util::CMatrix3& m, Util::CVector4 rows[4])
{
    for (int r = 0; r < 3; ++r)
        rows[r] = Util::CVector4(m(r, 0), m(r, 1), m(r, 2), 0.f);
    rows[3] = Util::CVector4(0.f, 0.f, 0.f, 1.f);
}
} // namespace

CShadingContext::CShadingContext()
{
    m_worldMatrix.setTransposed(Util::CMatrix34::Identity);
    m_mvp = m_worldMatrix;
}

CShadingContext::~CShadingContext()
{
    reflectionTarget = nullptr;
    refractionTarget = nullptr;
    spotTexture = nullptr;
    shadowMap = nullptr;
    vBufferTarget = nullptr;
    boneMatrices.clear();
    for (auto& map : specularCubeMaps)
        map = nullptr;
    driver = nullptr;
}

void CShadingContext::refreshWorldMatrix()
{
    if (Driver3D::IDriver* device = driver.get())
        device->getWorldMatrix4(m_worldMatrix);
    m_mvpStale = true;
    m_normalRowsStale = true;
    m_normalViewRowsStale = true;
}

const Util::CMatrix4& CShadingContext::getMVP()
{
    if (m_mvpStale)
    {
        if (Driver3D::IDriver* device = driver.get())
            device->getWorldViewProjMatrix(m_mvp);
        // Cleared without a driver too: m_mvp then keeps its last value, which is the
        // constructor's identity if none was ever fetched.
        m_mvpStale = false;
    }
    return m_mvp;
}

// Normals transform by the inverse transpose of the 3x3 part, so that they
// stay perpendicular to surfaces under non-uniform scale.
void CShadingContext::computeNormalRows()
{
    storeRows(upperLeft(m_worldMatrix).inverse().transposed(), m_normalRows);
    m_normalRowsStale = false;
}

void CShadingContext::computeNormalViewRows()
{
    // The rightmost factor acts first on a column vector: a normal goes through the inverse
    // transpose, then through the view matrix.
    storeRows(viewMatrix.m * upperLeft(m_worldMatrix).inverse().transposed(), m_normalViewRows);
    m_normalViewRowsStale = false;
}

Util::CVector4 CShadingContext::getNormalModelRow(int i)
{
    // Row 3 is valid and holds (0, 0, 0, 1).
    if (i < 0 || i > 3)
        return Util::CVector4();
    if (m_normalRowsStale)
        computeNormalRows();
    return m_normalRows[i];
}

Util::CVector4 CShadingContext::getNormalModelViewRow(int i)
{
    if (i < 0 || i > 3)
        return Util::CVector4();
    if (m_normalViewRowsStale)
        computeNormalViewRows();
    return m_normalViewRows[i];
}
} // namespace SL
