// A convex volume bounded by planes, placed in the world by its transform:
// the view volume of a camera, a probe or a light. Planes are kept in local
// space with outward normals (a point p is outside a plane when
// a p.x + b p.y + c p.z + d > 0); the world planes are derived from the local
// matrix only when asked for after a change. The corner points are filled by
// the owner (the frustum) and stay in local space.
#pragma once

#include "engine/transformable.h"
#include "util/plane.h"
#include "util/rgba.h"
#include "util/vector.h"

#include <utility>
#include <vector>

namespace Driver3D
{
class IDriver;
}

namespace Engine
{
// The plane moved by m: normal n' = m n (not renormalised), d' = d - n' . t.
Util::CPlane transformPlane(const Util::CPlane& plane, const Util::CMatrix34& m);

class CVolume : public CTransformable
{
public:
    std::vector<Util::CPlane> localPlanes;
    std::vector<Util::CPlane> worldPlanes;
    std::vector<Util::CVector> points;  // near polygon first, then the far polygon
    std::vector<Util::CVector> points2; // kept for the owner
    uint8_t planesDirty = 1;
    uint8_t pointsDirty = 1;

    // Sets both dirty flags, then the transformable's operation.
    void setMatrix(const Util::CMatrix34& m) override;
    // The min and max of the points as stored (no transform); no points give a
    // box that meets nothing (min +3.4e38, max -3.4e38).
    void computeWorldBBox(Util::CAABBox& box) override;

    // Both dirty flags; call after changing the planes or the points.
    void invalidate()
    {
        planesDirty = 1;
        pointsDirty = 1;
    }
    bool isEmpty() const { return localPlanes.empty() && points.empty(); }

    const std::vector<Util::CPlane>& getPlanes();
    // [begin, end) of the world planes: first -1 gives all planes; count -1 runs
    // to the end. A range beyond the list is cut to it.
    std::pair<const Util::CPlane*, const Util::CPlane*> getPlaneRange(int first, int count);
    // False as soon as one plane of the range has the whole box outside;
    // conservative near edges and corners.
    bool intersectsBox(const Util::CAABBox& box, int first = -1, int count = -1);
    // -1 inside, 0 straddling (a corner on the plane counts as not outside), 1 outside.
    static int classifyBox(const Util::CPlane& plane, const Util::CAABBox& box);

    // Debug lines of the side edges, with the volume's matrix as world matrix.
    void drawEdges(Driver3D::IDriver* driver, Util::CRGBA colour);

private:
    void rebuildPlanes();
};
} // namespace Engine
