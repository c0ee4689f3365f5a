// The builder's primitives. Each makes its triangles in its own frame, then
// places them through one emitter, which transforms, gives planar faces their
// UVs, drops zero-area triangles and commits only when the whole primitive
// was accepted.
#include "content/geom/mesh_builder.h"

#include "build_internal.h"
#include "content/geom/conventions.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Content
{
namespace
{
const float PI = 3.14159265358979323846f;

bool isFinite(const Util::CVector& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// A corner in the primitive's own frame.
struct CLocalCorner
{
    // Positions stay unplaced here; emit applies the placement, so the shape code can work around
    // the origin.
    Util::CVector position;
    // Need not be of unit length, because emit normalises it after the transform. On a planar face
    // the first corner's normal stands for all three.
    Util::CVector normal;
    // Multiplied by the part's uvScale in emit, or replaced altogether when the face is planar.
    float u = 0.f, v = 0.f;           // curved surfaces: metres of the unwrap
    // Copied through as given: neither uvScale nor the placement's scale changes them.
    float chartU = 0.f, chartV = 0.f; // unwrapped charts: metres
    std::vector<std::pair<uint32_t, float>> influences;
};

// Sets the position only. A caller must still fill in the normal before emit, above all for planar
// faces, whose UV axes are derived from it.
CLocalCorner corner(const Util::CVector& p)
{
    CLocalCorner c;
    c.position = p;
    return c;
}
} // namespace

// Derives texture axes from a unit normal so that v x t gives n back, the winding planarGrid
// relies on. For n = -Z this yields t = +X and v = +Y; for n = +Z, t = -X and v = +Y, so v points
// up on walls.
void planarAxes(const Util::CVector& n, Util::CVector& t, Util::CVector& v)
{
    Util::CVector side = Util::cross(n, Util::CVector(0.f, 1.f, 0.f));
    // Within about a thousandth of a radian of vertical the cross product is too short to give a
    // dependable direction, so a fixed axis takes over.
    if (side.norm2() < 1e-6f)
    {
        // Floors and ceilings: t is +X (made orthogonal to n).
        side = Util::CVector(1.f, 0.f, 0.f) - n * n.x;
    }
    t = side.normed();
    v = Util::cross(t, n).normed();
}

// Places one primitive's triangles. The builder is changed only by commit().
struct CPrimitiveEmitter
{
    CMeshBuilder& builder;
    Util::CMatrix34 place;
    Util::CMatrix3 normalMatrix;
    // True when the placement reflects; emit then swaps two corners of each triangle so that
    // fronts still face the way of the normals.
    bool mirrored = false;
    float uvScale = 1.f;
    // Held here until commit, so a throw halfway through a shape leaves the builder's triangle
    // list untouched.
    std::vector<CBuildTriangle> triangles;
    uint32_t dropped = 0;
    // The builder's next chart id, read once at construction. Two emitters alive on one builder
    // would hand out the same ids, so each must commit or be discarded before the next is made.
    int32_t chartBase;
    int32_t chartsUsed = 0;

    // Checks the placement before any shape code runs. The new triangles belong to the part added
    // last and take its uvScale, so addPart has to come first.
    CPrimitiveEmitter(CMeshBuilder& b, const Util::CMatrix34& p)
        : builder(b), place(p), chartBase(b.m_nextChart)
    {
        if (b.m_parts.empty())
            throw refusal(b.m_name, std::string(), "a primitive needs a part (addPart) first");
        uvScale = b.m_parts.back().uvScale;
        const Util::CMatrix3& m = p.m;
        for (float f : m.m)
            if (!std::isfinite(f))
                fail("the placement is not finite");
        if (!isFinite(p.t))
            fail("the placement is not finite");
        const Util::CVector i = m.getI(), j = m.getJ(), k = m.getK();
        const float det = Util::dot(i, Util::cross(j, k));
        // Written as a negated comparison so that a NaN determinant is refused too. A uniform
        // scale of 0.001 gives 1e-9 and passes; 0.00001 gives 1e-15 and is refused. The division
        // by det below depends on this.
        if (!(std::fabs(det) > 1e-12f))
            fail("the placement is singular");
        mirrored = det < 0.f;
        // Normals transform by the inverse transpose, whose columns are
        // (j x k, k x i, i x j) / det.
        normalMatrix =
            Util::CMatrix3(Util::cross(j, k) / det, Util::cross(k, i) / det, Util::cross(i, j) / det);
    }

    // Throws a refusal naming the builder and its current part, so shape code can treat a failed
    // check as the end of the call.
    [[noreturn]] void fail(const std::string& what) const
    {
        throw refusal(builder.m_name, builder.m_parts.empty() ? std::string() : builder.m_parts.back().name,
                      what);
    }

    // Tests for finiteness first, so an infinite size gets its own message instead of passing the
    // comparison with 0.
    void requireSize(float value, const char* what) const
    {
        if (!std::isfinite(value))
            fail(std::string(what) + " is not finite");
        if (!(value > 0.f))
            fail(std::string(what) + " must be above 0");
    }

    void requireSegments(uint32_t segments) const
    {
        if (segments < 3)
            fail("a round primitive needs at least 3 segments");
    }

    // Reserves ids only within this emitter: with a base of 5 the calls return 5 and 6, and commit
    // then moves the builder on to 7. After a refusal the ids are free again.
    int32_t newChart() { return chartBase + chartsUsed++; }

    // One triangle in the primitive's frame. planar: a flat face, whose normal
    // and UVs come from its placed position; chart: -1 or an unwrapped chart.
    void emit(const CLocalCorner& a, const CLocalCorner& b, const CLocalCorner& c, bool planar, int32_t chart)
    {
        const CLocalCorner* local[3] = {&a, &b, &c};
        // A reflection turns the winding round, and swapping the last two corners turns it back.
        // Corner 0 stays in place, so the planar branch below still reads the normal of the same
        // corner.
        if (mirrored)
            std::swap(local[1], local[2]);
        CBuildTriangle tri;
        tri.part = static_cast<uint32_t>(builder.m_parts.size() - 1);
        tri.chart = chart;
        for (int k = 0; k < 3; ++k)
        {
            const CLocalCorner& in = *local[k];
            // Checked before placing, so bad input is told apart from finite input that overflows
            // under the transform.
            if (!isFinite(in.position) || !isFinite(in.normal) || !std::isfinite(in.u) ||
                !std::isfinite(in.v) || !std::isfinite(in.chartU) || !std::isfinite(in.chartV))
                fail("a coordinate is not finite");
            CBuildCorner& out = tri.corners[k];
            out.position = place * in.position;
            if (!isFinite(out.position))
                fail("a placed coordinate is not finite");
            // Adding +0 turns -0 into +0 and leaves other values alone, so corners that meet also
            // match when compared by their bits.
            out.position.x += 0.f; // -0 and +0 are one position
            out.position.y += 0.f;
            out.position.z += 0.f;
            out.normal = (normalMatrix * in.normal).normed();
            out.u = in.u * uvScale;
            out.v = in.v * uvScale;
            out.chartU = in.chartU;
            out.chartV = in.chartV;
            // Runs before the area test, so a bad bone or weight refuses the primitive even when
            // its triangle would have been dropped.
            setInfluences(out, in.influences);
        }
        const Util::CVector& p0 = tri.corners[0].position;
        // The subtraction and products are done in double: small triangles far from the origin
        // keep more of their precision, and large finite coordinates do not overflow when squared.
        const double e1[3] = {double(tri.corners[1].position.x) - p0.x,
                              double(tri.corners[1].position.y) - p0.y,
                              double(tri.corners[1].position.z) - p0.z};
        const double e2[3] = {double(tri.corners[2].position.x) - p0.x,
                              double(tri.corners[2].position.y) - p0.y,
                              double(tri.corners[2].position.z) - p0.z};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // The length is twice the triangle's area, so the limit is an area of 5e-11 in placed
        // units. A dropped triangle is counted rather than refused.
        if (!(length > 1e-10))
        {
            ++dropped;
            return;
        }
        if (planar)
        {
            // The primitive's own normal of the face (every triangle of one
            // face gets the same one, so their shared corners stay shared).
            const Util::CVector faceNormal = tri.corners[0].normal;
            Util::CVector t, v;
            // Axes and UVs come from placed coordinates, so coplanar faces with the same normal
            // and uvScale continue each other's texture across primitives. With uvScale 2, moving
            // a face 0.5 along t shifts u by 1.
            planarAxes(faceNormal, t, v);
            for (CBuildCorner& out : tri.corners)
            {
                out.normal = faceNormal;
                out.u = Util::dot(out.position, t) * uvScale;
                out.v = Util::dot(out.position, v) * uvScale;
            }
        }
        triangles.push_back(tri);
    }

    // Takes the list by value because it filters, sorts and cuts it. An empty list, or one with
    // only zero weights, gives an influenceCount of 0.
    void setInfluences(CBuildCorner& out, std::vector<std::pair<uint32_t, float>> influences) const
    {
        for (const auto& influence : influences)
        {
            if (!std::isfinite(influence.second) || influence.second < 0.f)
                fail("a skin weight is negative or not finite");
            // The bones must already be in the builder when a corner is emitted; addTube registers
            // its own before emitting for this reason.
            if (influence.first >= builder.m_boneNames.size())
                fail("a skin influence names bone " + std::to_string(influence.first) + " of " +
                     std::to_string(builder.m_boneNames.size()));
        }
        // With zero weights gone, a list that is not empty has a sum above 0, which the division
        // below needs.
        influences.erase(std::remove_if(influences.begin(), influences.end(),
                                        [](const std::pair<uint32_t, float>& i) { return i.second <= 0.f; }),
                         influences.end());
        // The largest first; ties keep the lower bone.
        std::stable_sort(influences.begin(), influences.end(),
                         [](const std::pair<uint32_t, float>& x, const std::pair<uint32_t, float>& y)
                         { return x.second > y.second || (x.second == y.second && x.first < y.first); });
        // Cutting after the sort discards the smallest weights.
        if (influences.size() > MAX_INFLUENCES)
            influences.resize(MAX_INFLUENCES);
        // Summed after the cut, so the kept weights add up to 1 again. If 0.5 and 0.3 remain, they
        // become 0.625 and 0.375.
        double sum = 0.0;
        for (const auto& influence : influences)
            sum += influence.second;
        out.influenceCount = static_cast<uint32_t>(influences.size());
        for (size_t k = 0; k < influences.size(); ++k)
        {
            // The index narrows to eight bits, so bone indices have to stay below 256.
            out.bones[k] = static_cast<uint8_t>(influences[k].first);
            out.weights[k] = static_cast<float>(influences[k].second / sum);
        }
    }

    // A flat rectangle: origin + s t + r v for s in [0, lengthT], r in
    // [0, lengthV]; its front is v x t.
    void planarGrid(const Util::CVector& origin, const Util::CVector& t, const Util::CVector& v,
                    float lengthT, float lengthV, uint32_t divT, uint32_t divV)
    {
        for (uint32_t j = 0; j < divV; ++j)
            for (uint32_t i = 0; i < divT; ++i)
            {
                // One cell's s1 and the next cell's s0 come from the same expression, so the
                // shared edge gets identical coordinates and no crack opens. A length of 3 in 2
                // divisions gives 0, 1.5 and 3.
                const float s0 = lengthT * i / divT, s1 = lengthT * (i + 1) / divT;
                const float r0 = lengthV * j / divV, r1 = lengthV * (j + 1) / divV;
                planarCell(origin, t, v, s0, s1, r0, r1);
            }
    }

    void planarCell(const Util::CVector& origin, const Util::CVector& t, const Util::CVector& v, float s0,
                    float s1, float r0, float r1)
    {
        // The first digit is the step along t, the second along v.
        CLocalCorner c00 = corner(origin + t * s0 + v * r0), c01 = corner(origin + t * s0 + v * r1),
                     c10 = corner(origin + t * s1 + v * r0), c11 = corner(origin + t * s1 + v * r1);
        c00.normal = c01.normal = c10.normal = c11.normal = Util::cross(v, t).normed();
        // The edges from c00 run along v and then t, so the front is v x t. The second triangle
        // shares the diagonal c01-c10 and keeps the same winding.
        emit(c00, c01, c10, true, -1);
        emit(c10, c01, c11, true, -1);
    }

    // A disc cap of a ring around centre, facing along normal; facingStart
    // winds it as the start of a cylinder or tube (against its axis).
    void cap(const std::vector<Util::CVector>& ring, const Util::CVector& centre, const Util::CVector& normal,
             bool facingStart, const std::vector<std::pair<uint32_t, float>>& influences)
    {
        // The cap is a fan around the centre, one triangle per ring point. Every corner gets the
        // same influences, so the cap moves rigidly with its end ring.
        CLocalCorner c = corner(centre);
        c.influences = influences;
        c.normal = normal;
        const size_t n = ring.size();
        for (size_t i = 0; i < n; ++i)
        {
            // The modulo closes the fan, joining the last ring point to the first.
            CLocalCorner a = corner(ring[i]), b = corner(ring[(i + 1) % n]);
            a.influences = b.influences = influences;
            a.normal = b.normal = normal;
            // Ring points run from the side direction towards side x axis, so centre, a, b faces
            // against the axis, and swapping a and b faces along it. The winding must agree with
            // the normal passed in.
            if (facingStart)
                emit(c, a, b, true, -1);
            else
                emit(c, b, a, true, -1);
        }
    }

    // The one place that writes to the builder's triangles, dropped count and chart counter. Call
    // it once, as the last step, after everything that can refuse.
    void commit()
    {
        builder.m_triangles.insert(builder.m_triangles.end(), triangles.begin(), triangles.end());
        builder.m_dropped += dropped;
        builder.m_nextChart += chartsUsed;
    }
};

// The quad starts at the frame's origin and extends to (width, height, 0); unlike the box, it is
// not centred.
void CMeshBuilder::addQuad(const Util::CMatrix34& place, float width, float height, uint32_t divisionsX,
                           uint32_t divisionsY)
{
    CPrimitiveEmitter e(*this, place);
    e.requireSize(width, "the width");
    e.requireSize(height, "the height");
    if (divisionsX < 1 || divisionsY < 1)
        e.fail("a quad needs at least one division each way");
    // Facing -Z: t = +X, v = +Y, front = v x t = -Z.
    e.planarGrid(Util::CVector(), Util::CVector(1.f, 0.f, 0.f), Util::CVector(0.f, 1.f, 0.f), width, height,
                 divisionsX, divisionsY);
    e.commit();
}

// Cuts the rectangle into cells along all hole borders and emits those outside the holes. A 4 by 3
// rectangle with a hole from (1, 0) to (2, 2) has xs 0, 1, 2, 4 and ys 0, 2, 3: six cells, of
// which five are emitted.
void CMeshBuilder::addHoledRectangle(const Util::CMatrix34& place, float width, float height,
                                     const std::vector<CHole>& holes)
{
    CPrimitiveEmitter e(*this, place);
    e.requireSize(width, "the width");
    e.requireSize(height, "the height");
    std::vector<float> xs = {0.f, width}, ys = {0.f, height};
    for (size_t h = 0; h < holes.size(); ++h)
    {
        const CHole& hole = holes[h];
        if (!std::isfinite(hole.x0) || !std::isfinite(hole.x1) || !std::isfinite(hole.y0) ||
            !std::isfinite(hole.y1))
            e.fail("a hole is not finite");
        if (!(hole.x0 < hole.x1 && hole.y0 < hole.y1))
            e.fail("hole " + std::to_string(h) + " has a size of 0 or less");
        // A hole may lie flush with the rectangle's border, which leaves a notch or an opening
        // there.
        if (hole.x0 < 0.f || hole.y0 < 0.f || hole.x1 > width || hole.y1 > height)
            e.fail("hole " + std::to_string(h) + " lies outside its rectangle");
        for (size_t g = 0; g < h; ++g)
        {
            const CHole& other = holes[g];
            // Strict comparisons let holes share an edge or a corner; only a common area is
            // refused.
            if (hole.x0 < other.x1 && other.x0 < hole.x1 && hole.y0 < other.y1 && other.y0 < hole.y1)
                e.fail("holes " + std::to_string(g) + " and " + std::to_string(h) + " overlap");
        }
        xs.push_back(hole.x0);
        xs.push_back(hole.x1);
        ys.push_back(hole.y0);
        ys.push_back(hole.y1);
    }
    std::sort(xs.begin(), xs.end());
    // Shared borders appear more than once; left in, they would make cells of zero width that emit
    // would count as dropped.
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    // A grid on every hole border, so neighbouring cells share whole edges.
    for (size_t j = 0; j + 1 < ys.size(); ++j)
        for (size_t i = 0; i + 1 < xs.size(); ++i)
        {
            // The grid contains every hole border, so a cell lies wholly inside or wholly outside
            // a hole, and testing its centre settles it without comparing points on a border.
            const float cx = 0.5f * (xs[i] + xs[i + 1]), cy = 0.5f * (ys[j] + ys[j + 1]);
            const bool inHole =
                std::any_of(holes.begin(), holes.end(),
                            [&](const CHole& hole)
                            { return cx > hole.x0 && cx < hole.x1 && cy > hole.y0 && cy < hole.y1; });
            if (!inHole)
                e.planarCell(Util::CVector(), Util::CVector(1.f, 0.f, 0.f), Util::CVector(0.f, 1.f, 0.f),
                             xs[i], xs[i + 1], ys[j], ys[j + 1]);
        }
    e.commit();
}

namespace
{
// The six sides of a centred box: axis index and sign.
struct CSide
{
    int axis;
    float sign;
    uint32_t roomFlag;
};
const CSide SIDES[6] = {{0, 1.f, ROOM_POS_X},  {0, -1.f, ROOM_NEG_X}, {1, 1.f, ROOM_POS_Y},
                        {1, -1.f, ROOM_NEG_Y}, {2, 1.f, ROOM_POS_Z},  {2, -1.f, ROOM_NEG_Z}};

float component(const Util::CVector& v, int axis)
{
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

// Box sides: each side with the face pointing out (inward = false) or in.
void boxSides(CPrimitiveEmitter& e, const Util::CVector& size, uint32_t faces, bool inward)
{
    // The box is centred on its frame's origin, so each side sits half a size out.
    const Util::CVector half = size * 0.5f;
    for (const CSide& side : SIDES)
    {
        if (!(faces & side.roomFlag))
            continue;
        Util::CVector axis;
        (side.axis == 0 ? axis.x : (side.axis == 1 ? axis.y : axis.z)) = side.sign;
        const Util::CVector normal = inward ? -axis : axis;
        Util::CVector t, v;
        planarAxes(normal, t, v);
        // An axis can point in the negative direction, hence the absolute value. For size (2, 3,
        // 4) the outward +X side has t = +Z and v = +Y, so the lengths are 4 and 3 and the origin
        // is (1, -1.5, -2).
        const float lengthT = std::fabs(Util::dot(t, size)), lengthV = std::fabs(Util::dot(v, size));
        const Util::CVector origin =
            axis * component(half, side.axis) - t * (0.5f * lengthT) - v * (0.5f * lengthV);
        e.planarGrid(origin, t, v, lengthT, lengthV, 1, 1);
    }
}

void requireBoxSize(CPrimitiveEmitter& e, const Util::CVector& size)
{
    e.requireSize(size.x, "the size in x");
    e.requireSize(size.y, "the size in y");
    e.requireSize(size.z, "the size in z");
}

// Outward ring direction at angle a around +Y, and the unwrap's tangent.
Util::CVector ringDirection(float a)
{
    // Angle 0 is +X and a quarter turn is +Z. With v running up, this sense makes v x t point
    // outwards; reversing it would turn the sides and caps of the frustum inside out.
    return Util::CVector(std::cos(a), 0.f, std::sin(a));
}
} // namespace

void CMeshBuilder::addBox(const Util::CMatrix34& place, const Util::CVector& size)
{
    CPrimitiveEmitter e(*this, place);
    requireBoxSize(e, size);
    boxSides(e, size, ROOM_ALL, false);
    e.commit();
}

// Faces point into the room, and a side whose flag is unset is left open. With no side flag set,
// nothing is added.
void CMeshBuilder::addRoom(const Util::CMatrix34& place, const Util::CVector& size, uint32_t faces)
{
    CPrimitiveEmitter e(*this, place);
    requireBoxSize(e, size);
    boxSides(e, size, faces, true);
    e.commit();
}

// With equal radii the slant equals the height and the normals lie level, so the unwrap is an
// exact rectangle. A bad radius is reported as the bottom radius.
void CMeshBuilder::addCylinder(const Util::CMatrix34& place, float radius, float height, uint32_t segments,
                               bool caps)
{
    addFrustum(place, radius, radius, height, segments, caps);
}

// The frustum stands on its frame's origin and rises along +Y to height. The side walls form one
// chart; the caps are planar and have none.
void CMeshBuilder::addFrustum(const Util::CMatrix34& place, float bottomRadius, float topRadius, float height,
                              uint32_t segments, bool caps)
{
    CPrimitiveEmitter e(*this, place);
    e.requireSize(bottomRadius, "the bottom radius");
    e.requireSize(topRadius, "the top radius");
    e.requireSize(height, "the height");
    e.requireSegments(segments);
    const float slant = std::sqrt(height * height + (topRadius - bottomRadius) * (topRadius - bottomRadius));
    // One u scale serves both rims, so texture columns stay straight. With radii 1 and 0.5, u
    // spans 0 to about 4.71, the circumference at the mean radius.
    const float meanRadius = 0.5f * (bottomRadius + topRadius);
    const int32_t chart = e.newChart();
    std::vector<Util::CVector> bottom(segments), top(segments);
    for (uint32_t i = 0; i <= segments; ++i)
    {
        if (i < segments)
        {
            const float a = 2.f * PI * i / segments;
            bottom[i] = ringDirection(a) * bottomRadius;
            top[i] = ringDirection(a) * topRadius + Util::CVector(0.f, height, 0.f);
        }
    }
    // Side: u runs around (dP/du along the ring), v up the slant, so v is
    // along t x n. The seam at angle 0 is split: its two sides differ in u.
    auto sideCorner = [&](uint32_t i, bool upper)
    {
        const float a = 2.f * PI * i / segments;
        CLocalCorner c;
        // The modulo makes the last column reuse the first column's exact positions, while u goes
        // on to the full turn.
        c.position = upper ? top[i % segments] : bottom[i % segments];
        // Perpendicular to the slant: a narrower top gives a positive y, so the normal leans
        // upwards.
        c.normal =
            Util::CVector(height * std::cos(a), bottomRadius - topRadius, height * std::sin(a)).normed();
        c.u = meanRadius * a;
        c.v = upper ? slant : 0.f;
        const float r = upper ? topRadius : bottomRadius;
        // Each rim is laid out at its own true length, centred on the half turn. With radii 1 and
        // 0.5 the bottom spans about -3.14 to 3.14 and the top -1.57 to 1.57.
        c.chartU = (a - PI) * r;
        c.chartV = c.v;
        return c;
    };
    for (uint32_t i = 0; i < segments; ++i)
    {
        const CLocalCorner c00 = sideCorner(i, false), c01 = sideCorner(i, true),
                           c10 = sideCorner(i + 1, false), c11 = sideCorner(i + 1, true);
        e.emit(c00, c01, c10, false, chart);
        e.emit(c10, c01, c11, false, chart);
    }
    if (caps)
    {
        e.cap(bottom, Util::CVector(), Util::CVector(0.f, -1.f, 0.f), true, {});
        e.cap(top, Util::CVector(0.f, height, 0.f), Util::CVector(0.f, 1.f, 0.f), false, {});
    }
    e.commit();
}

void CMeshBuilder::addSphere(const Util::CMatrix34& place, float radius, uint32_t segments, uint32_t rings)
{
    CPrimitiveEmitter e(*this, place);
    e.requireSize(radius, "the radius");
    e.requireSegments(segments);
    if (rings < 2)
        e.fail("a sphere needs at least 2 rings");
    // Latitude from -pi/2 (south pole) to pi/2; u = r angle, v = r latitude.
    // Each band between two latitudes is one unwrapped chart.
    auto sphereCorner = [&](uint32_t i, uint32_t j)
    {
        const float a = 2.f * PI * i / segments;
        const float latitude = -0.5f * PI + PI * j / rings;
        CLocalCorner c;
        // Exact values at the poles: the rounded cosine there is not quite 0, and the corners
        // around a pole would fail to meet in one point.
        const float ring = j == 0 || j == rings ? 0.f : std::cos(latitude);
        const float height = j == 0 ? -1.f : (j == rings ? 1.f : std::sin(latitude));
        c.normal = Util::CVector(ring * std::cos(a), height, ring * std::sin(a));
        // The sine of the rounded full turn is not exactly 0, so the closing column repeats column
        // 0 by hand and the seam stays shut.
        if (i == segments)
            c.normal = Util::CVector(ring, height, 0.f);
        c.position = c.normal * radius;
        c.u = radius * a;
        c.v = radius * latitude;
        // Each row is as wide as its circle of latitude and shrinks to a point at the poles.
        c.chartU = (a - PI) * radius * ring;
        c.chartV = c.v;
        return c;
    };
    for (uint32_t j = 0; j < rings; ++j)
    {
        const int32_t chart = e.newChart();
        for (uint32_t i = 0; i < segments; ++i)
        {
            const CLocalCorner c00 = sphereCorner(i, j), c01 = sphereCorner(i, j + 1),
                               c10 = sphereCorner(i + 1, j), c11 = sphereCorner(i + 1, j + 1);
            // At the south pole c00 and c10 coincide, and at the north pole c01 and c11 do, so
            // those triangles are left out rather than counted as dropped. With 8 segments and 4
            // rings, 48 triangles are emitted.
            if (j > 0)
                e.emit(c00, c01, c10, false, chart);
            if (j + 1 < rings)
                e.emit(c10, c01, c11, false, chart);
        }
    }
    e.commit();
}

// Sweeps a circle along the path: rings are built first, then bones registered, then walls and
// caps emitted from the rings. With a bone prefix, each span gets one bone.
void CMeshBuilder::addTube(const Util::CMatrix34& place, const std::vector<Util::CVector>& path, float radius,
                           uint32_t segments, uint32_t ringsPerSpan, const std::string& bonePrefix)
{
    CPrimitiveEmitter e(*this, place);
    e.requireSize(radius, "the radius");
    e.requireSegments(segments);
    if (path.size() < 2)
        e.fail("a tube needs a path of at least 2 points");
    if (ringsPerSpan < 1)
        e.fail("a tube needs at least one ring per span");
    for (const Util::CVector& p : path)
        if (!isFinite(p))
            e.fail("a coordinate is not finite");
    const size_t spans = path.size() - 1;
    std::vector<Util::CVector> directions(spans);
    std::vector<float> lengths(spans);
    for (size_t s = 0; s < spans; ++s)
    {
        const Util::CVector d = path[s + 1] - path[s];
        lengths[s] = d.norm();
        // The directions divide by this length, so repeated path points are refused here.
        if (!(lengths[s] > 1e-6f))
            e.fail("the tube's path has a span of length 0");
        directions[s] = d / lengths[s];
    }
    const bool skinned = !bonePrefix.empty();
    const uint32_t firstBone = getBoneCount();
    // Checked before any bone is added, so this refusal has nothing to undo.
    if (skinned && firstBone + spans > MAX_BONES)
        e.fail("more than " + std::to_string(MAX_BONES) + " bones");

    // Rings: position, frame (side a, along f, b = a x f) carried along the
    // path by the smallest turn, arc length and skin weights.
    struct CRing
    {
        Util::CVector centre, side, along, other;
        float length;
        std::vector<std::pair<uint32_t, float>> influences;
    };
    std::vector<CRing> rings;
    // The starting side can be any direction across the first span; +X replaces +Y as the helper
    // when the span is nearly vertical.
    Util::CVector side = Util::cross(directions[0], Util::CVector(0.f, 1.f, 0.f));
    if (side.norm2() < 1e-6f)
        side = Util::cross(directions[0], Util::CVector(1.f, 0.f, 0.f));
    side.normalize();
    float length = 0.f;
    std::vector<Util::CMatrix34> boneFrames;
    for (size_t s = 0; s < spans; ++s)
    {
        // A span leaves its end ring to the next span's start, and only the last span adds its
        // own. Three spans with 4 rings each give 13 rings.
        for (uint32_t k = 0; k < ringsPerSpan || (s + 1 == spans && k == ringsPerSpan); ++k)
        {
            const float t = float(k) / ringsPerSpan;
            CRing ring;
            ring.centre = path[s] + (path[s + 1] - path[s]) * t;
            ring.along = directions[s];
            // The ring at a joint faces halfway between the two spans, so both meet on one shared
            // ring.
            if (k == 0 && s > 0)
                ring.along = (directions[s - 1] + directions[s]).normed();
            // Removes the part of the previous side that lies along the new direction, instead of
            // choosing a side afresh. Carrying it over keeps the rings from twisting against each
            // other.
            side = (side - ring.along * Util::dot(side, ring.along)).normed();
            ring.side = side;
            ring.other = Util::cross(ring.side, ring.along);
            ring.length = length + lengths[s] * t;
            if (skinned)
            {
                const uint32_t bone = firstBone + uint32_t(s);
                // Bones blend across each joint and the weights add up to 1. At a joint (t = 0)
                // both bones get 0.5; at t = 0.25 the split is 0.25 and 0.75; at mid-span the
                // span's own bone has it all. The outer halves of the first and last spans have no
                // neighbour and follow one bone.
                if (t < 0.5f && s > 0)
                    ring.influences = {{bone - 1, 0.5f - t}, {bone, 0.5f + t}};
                else if (t > 0.5f && s + 1 < spans)
                    ring.influences = {{bone, 1.5f - t}, {bone + 1, t - 0.5f}};
                else
                    ring.influences = {{bone, 1.f}};
            }
            if (k == 0)
            {
                // The joint ring used the halfway direction, so the side is squared up to this
                // span before it serves the bone frame and the following rings.
                side = (side - directions[s] * Util::dot(side, directions[s])).normed();
                const Util::CVector other = Util::cross(side, directions[s]);
                // The bone sits at the start of its span with its second axis along it, in placed
                // space.
                boneFrames.push_back(place *
                                     Util::CMatrix34(Util::CMatrix3(side, directions[s], other), path[s]));
            }
            rings.push_back(ring);
        }
        length += lengths[s];
    }
    if (skinned)
    {
        // The bones exist for the influences to name them; taken back on a refusal.
        for (size_t s = 0; s < spans; ++s)
        {
            // Numbered from 0 within this tube, not by the bone's index in the builder.
            m_boneNames.push_back(bonePrefix + std::to_string(s));
            m_bindPose.push_back(boneFrames[s]);
        }
    }
    // From here on a refusal must also take back the bones, which the emitter's own hold on its
    // triangles does not cover.
    try
    {
        const int32_t chart = e.newChart();
        auto tubeCorner = [&](size_t r, uint32_t i)
        {
            const CRing& ring = rings[r];
            const float a = 2.f * PI * i / segments;
            CLocalCorner c;
            c.normal = ring.side * std::cos(a) + ring.other * std::sin(a);
            if (i == segments)
                c.normal = ring.side;
            c.position = ring.centre + c.normal * radius;
            c.u = radius * a;
            // Arc length along the path, so the texture runs on across joints without restarting
            // at each span.
            c.v = ring.length;
            c.chartU = c.u;
            c.chartV = c.v;
            c.influences = ring.influences;
            return c;
        };
        for (size_t r = 0; r + 1 < rings.size(); ++r)
            for (uint32_t i = 0; i < segments; ++i)
            {
                const CLocalCorner c00 = tubeCorner(r, i), c01 = tubeCorner(r + 1, i),
                                   c10 = tubeCorner(r, i + 1), c11 = tubeCorner(r + 1, i + 1);
                e.emit(c00, c01, c10, false, chart);
                e.emit(c10, c01, c11, false, chart);
            }
        for (int end = 0; end < 2; ++end)
        {
            const CRing& ring = end == 0 ? rings.front() : rings.back();
            std::vector<Util::CVector> circle(segments);
            // Takes the rim from the wall's own corners, so cap and wall meet at the same points.
            for (uint32_t i = 0; i < segments; ++i)
                circle[i] = tubeCorner(end == 0 ? 0 : rings.size() - 1, i).position;
            e.cap(circle, ring.centre, end == 0 ? -ring.along : ring.along, end == 0, ring.influences);
        }
    }
    catch (...)
    {
        if (skinned)
        {
            // Both lists shrink to their size before the call, which keeps names and bind poses in
            // step; the refusal then goes on to the caller.
            m_boneNames.resize(firstBone);
            m_bindPose.resize(firstBone);
        }
        throw;
    }
    e.commit();
}

// Adds ready-made triangles. Given UVs are kept and scaled by uvScale, since the faces are emitted
// as not planar even when their normal is computed here.
void CMeshBuilder::addTriangles(const Util::CMatrix34& place, const std::vector<CRawTriangle>& triangles)
{
    CPrimitiveEmitter e(*this, place);
    std::vector<std::pair<int32_t, int32_t>> charts; // caller's id, kit id
    for (const CRawTriangle& raw : triangles)
    {
        int32_t chart = -1;
        if (raw.chart >= 0)
        {
            // Caller ids are mapped in order of first use and only within this call: ids 7, 7, 3
            // with a base of 10 become 10, 10, 11. The same id in a later call gets a new chart,
            // and negative ids mean no chart.
            auto found =
                std::find_if(charts.begin(), charts.end(),
                             [&](const std::pair<int32_t, int32_t>& c) { return c.first == raw.chart; });
            if (found == charts.end())
            {
                charts.emplace_back(raw.chart, e.newChart());
                found = charts.end() - 1;
            }
            chart = found->second;
        }
        CLocalCorner c[3];
        bool flat = false;
        for (int k = 0; k < 3; ++k)
        {
            const CRawVertex& in = raw.corners[k];
            c[k].position = in.position;
            c[k].normal = in.normal;
            c[k].u = in.u;
            c[k].v = in.v;
            c[k].chartU = in.chartU;
            c[k].chartV = in.chartV;
            c[k].influences = in.influences;
            // One corner with a zero normal is enough to make the whole triangle flat, and the
            // normals given for the others are then ignored.
            flat = flat || in.normal == Util::CVector();
        }
        if (flat)
        {
            // Computed from the corner order before placing; emit then transforms it like a given
            // normal, so mirrored placements need no special case here.
            const Util::CVector n =
                Util::cross(c[1].position - c[0].position, c[2].position - c[0].position).normed();
            for (CLocalCorner& k : c)
                k.normal = n;
        }
        e.emit(c[0], c[1], c[2], false, chart);
    }
    e.commit();
}
} // namespace Content
