// The baker's steps, in order: check and flatten the scene, rasterise texels,
// direct light, gathers, store, dilate, grid. See baker.h for the model.
#include "content/bake/baker.h"

#include "content/bake/ray_caster.h"
#include "huge_page_allocator.h"
#include "content/geom/conventions.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace Content
{
// The three vectors are orthonormal in tangent space (x along the tangent, y along the bitangent,
// z along the normal). Their x and y components cancel and their z components sum to sqrt(3), so
// the three dot products with a vector V add up to sqrt(3) N.V; store() relies on that sum. The
// order of the vectors is the order of the maps store() writes, so reordering them changes the
// output.
const Util::CVector* radiosityBasis()
{
    // A function-local static is built once, on first use, also when several threads arrive
    // together, and the returned pointer stays valid until the program ends.
    static const Util::CVector basis[3] = {
        Util::CVector(-1.f / std::sqrt(6.f), 1.f / std::sqrt(2.f), 1.f / std::sqrt(3.f)),
        Util::CVector(-1.f / std::sqrt(6.f), -1.f / std::sqrt(2.f), 1.f / std::sqrt(3.f)),
        Util::CVector(std::sqrt(2.f / 3.f), 0.f, 1.f / std::sqrt(3.f)),
    };
    return basis;
}

namespace
{
const float PI = 3.14159265358979323846f;

// Per-channel 3-vectors: V[c] is the vector irradiance of channel c.
struct CVector3x3
{
    // The index is the colour channel as channel() numbers it: 0 is a colour's x, 1 its y, 2 its
    // z. Each entry is itself a world-space vector, so dotting it with a normal gives that
    // channel's irradiance.
    Util::CVector c[3];
};

// An index other than 0 or 1 reads z; the callers loop from 0 to 2.
float channel(const Util::CVector& v, int c)
{
    return c == 0 ? v.x : (c == 1 ? v.y : v.z);
}

bool finite(const Util::CVector& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// A NaN compares false and so does not count as negative, which is why checkInput() asks finite()
// first.
bool negative(const Util::CVector& v)
{
    return v.x < 0.f || v.y < 0.f || v.z < 0.f;
}

// Random numbers: a hash of (seed, item, sample, dimension), no shared state.
uint32_t hash(uint32_t x)
{
    // The shifts and the odd multipliers can all be undone modulo 2^32, so two different inputs
    // never give the same output. An input of 0 comes out as 0.
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// The hash chain split where loops share it: an item's hash is made once for
// all its samples, a sample's once for its dimensions.
uint32_t itemHash(uint32_t seed, uint64_t item)
{
    // The constant keeps seed 0 away from hash()'s fixed point: without it, seed 0 with item 0
    // would stay 0 through all three rounds. The item goes in as two halves because hash() takes
    // 32 bits at a time.
    uint32_t h = hash(seed ^ 0x9e3779b9U);
    h = hash(h ^ uint32_t(item));
    return hash(h ^ uint32_t(item >> 32));
}

// For one item, different samples give different hashes, because XOR with a fixed value and hash()
// both keep distinct inputs distinct.
uint32_t sampleHash(uint32_t itemHash, uint32_t sample)
{
    return hash(itemHash ^ sample);
}

// The top 24 bits of the hash times 2^-24 fit a float exactly, so the result runs from 0 to 1 -
// 2^-24 and cannot round up to 1, as scaling all 32 bits could.
float dimension01(uint32_t sampleHash, uint32_t dimension)
{
    return (hash(sampleHash ^ (dimension * 0x85ebca6bU)) >> 8) * (1.f / 16777216.f);
}

// Stratified sample s of a rows x columns grid over [0, 1)^2.
void stratum(uint32_t itemH, uint32_t s, uint32_t rows, uint32_t columns, float& u1, float& u2)
{
    // The sample number picks the cell and the hash places the point inside it. With 4 rows and 8
    // columns, sample 13 lies in row 1, column 5, so u1 falls between 0.25 and 0.5 and u2 between
    // 0.625 and 0.75. The caller must keep s below rows * columns for the points to cover the grid
    // once.
    const uint32_t h = sampleHash(itemH, s);
    u1 = ((s / columns) + dimension01(h, 0)) / rows;
    u2 = ((s % columns) + dimension01(h, 1)) / columns;
}

// A triangle of the scene in world space.
struct CTriangle
{
    // Indices into the bake scene's instances and into that instance's mesh parts. Below, p, n and
    // t are the corners' positions, unit normals and tangents; the tangents are not normalised
    // here, and lu and lv stay 0 when the vertex format has no light-map UVs.
    uint32_t instance = 0, part = 0;
    Util::CVector p[3], n[3], t[3];
    float lu[3] = {0, 0, 0}, lv[3] = {0, 0, 0};
};

struct CTexel
{
    // Set by rasterise() when some triangle overlaps the texel's square. The position, normal and
    // tangent below mean something only then.
    bool covered = false;
    // Set by the gather that looks for texels inside geometry. Such a texel is still listed and
    // gathered for, but findValid() leaves it out, so the dilation replaces its value where it has
    // valid neighbours.
    bool invalid = false;
    Util::CVector p, n, t;
};

// J of a texel and whether the texel is valid (covered and not inside
// geometry): what a gather reads at each bilinear tap, in one 16-byte load.
struct CRadiance
{
    Util::CVector j;
    // Taken before the dilation, so a gutter texel that the dilation filled has light in j and
    // still 0 here. readRadiosity() needs that difference to prefer real samples over spread ones.
    uint32_t valid = 0;
};

// One light-mapped part being baked. Its per-texel buffers are made once and
// reused by every round.
struct CPartBake
{
    // Together with the part number this is the key of CFlatScene::partIndex. It also goes into
    // the result, so that the caller can match maps to parts.
    uint32_t instance = 0, part = 0;
    size_t firstTriangle = 0, endTriangle = 0; // its triangles in the flat scene
    std::string name;                          // "instance 'x' part 'y'"
    uint32_t width = 0, height = 0;
    // The side of a texel in world units, from the atlas density. gatherTexel() uses it to decide
    // what counts as a close back face.
    float texelMetres = 1.f;
    bool normalMapped = false;
    Util::CVector albedo, emissive;
    CLargeVector<CTexel> texels;
    size_t firstCovered = 0, endCovered = 0;  // its covered texels in CFlatScene::covered
    CLargeVector<CRadiance> radiosity;        // J, dilated, read by the gathers
    CLargeVector<Util::CVector> scratch;      // J before dilation
    CLargeVector<Util::CVector> next;         // the dilation's scratch
    CLargeVector<uint8_t> filled, nextFilled; // the dilation's scratch
};

// What a gather reads of a hit triangle, one cache line each: the normal that
// tells a back face, then where its light-map UVs are (or its emission).
struct alignas(64) CHitRecord
{
    // The fields take 52 bytes and the alignment pads the record to 64, so a hit touches a single
    // cache line. A field that pushes it past 64 bytes would double that to two lines.
    Util::CVector normal; // the ray caster's (p1 - p0) x (p2 - p0)
    int32_t part = -1;    // light-mapped part being baked, or -1
    float lu[3] = {0, 0, 0}, lv[3] = {0, 0, 0};
    Util::CVector emissive;
};

// A covered texel: the loops run over all parts' texels at once.
struct CTexelRef
{
    // The part is an index into CFlatScene::parts and the texel a row-major index into that part's
    // buffers.
    uint32_t part, texel;
};

// The shared state of a bake, filled in a fixed order: flatten() makes the triangles, the parts,
// the box and epsilon; prepare() makes the caster, its hit records, the texels and the covered
// list; directLight() and gather() fill the light arrays. The parallel loops write only entries of
// their own and read the rest, so they need no locks.
struct CFlatScene
{
    CLargeVector<CTriangle> triangles;
    // Only occluding triangles enter the caster, so its numbering differs from that of triangles.
    // A hit's triangle number indexes this list and hitRecords, not triangles.
    std::vector<uint32_t> casterTriangle; // caster's triangle -> scene triangle
    CLargeVector<Util::CVector> casterCorners;
    CLargeVector<CHitRecord> hitRecords; // per caster triangle
    std::unique_ptr<CRayCaster> caster;
    std::vector<CPartBake> parts;
    CLargeVector<CTexelRef> covered; // every part's covered texels, in part then texel order
    // Light found so far, per covered texel (indexed as covered).
    CLargeVector<CVector3x3> directV, indirectV;
    // Irradiance on the texel's own normal, one colour per covered texel. directE counts every
    // emitter that reaches the texel, while directV holds just those marked BAKE_DIRECT.
    CLargeVector<Util::CVector> directE, indirectE;
    // updateRadiosity() and store() ignore the indirect arrays while this is false. findInvalid()
    // uses that to drop a gather's light without clearing the arrays.
    bool hasIndirect = false; // indirectV and indirectE hold a gather's result
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> partIndex; // (instance, part) -> parts
    Util::CVector min, max;
    // How far ray origins are lifted off a surface along its normal, so that a ray does not hit
    // the triangle it starts on. flatten() scales it to the size of the scene.
    float epsilon = 1e-3f;
};

std::string instanceName(const CBakeScene& scene, uint32_t i)
{
    return "instance '" + scene.instances[i].name + "'";
}

// Throws std::invalid_argument, which bake() and timePlainRayLoop() let through to their caller.
// Being noreturn, it lets the checks read straight on: the code after a failed test is not
// reached.
[[noreturn]] void refuse(const std::string& what)
{
    throw std::invalid_argument(what);
}

// Runs before flatten(), which dereferences the mesh pointers and indexes the bake parts without
// further tests. It stops at the first problem, with a message that names the instance, part or
// emitter at fault.
void checkInput(const CBakeScene& scene)
{
    std::map<const CMeshData*, uint32_t> lightMappedMeshes;
    for (uint32_t i = 0; i < scene.instances.size(); ++i)
    {
        const CBakeInstance& instance = scene.instances[i];
        const std::string name = instanceName(scene, i);
        if (!instance.mesh)
            refuse(name + " has no mesh");
        const CMeshData& mesh = *instance.mesh;
        for (float f : instance.world.m.m)
            if (!std::isfinite(f))
                refuse(name + ": its placement is not finite");
        if (!finite(instance.world.t))
            refuse(name + ": its placement is not finite");
        // flatten() and buildCaster() index the instance's parts by the mesh's part number, so the
        // two lists must have the same length.
        if (instance.parts.size() != mesh.parts.size())
            refuse(name + ": " + std::to_string(instance.parts.size()) + " bake parts for " +
                   std::to_string(mesh.parts.size()) + " mesh parts");
        bool lightMapped = false;
        for (uint32_t p = 0; p < mesh.parts.size(); ++p)
        {
            const CPartData& part = mesh.parts[p];
            const CBakePart& bake = instance.parts[p];
            const std::string partName = name + " part '" + part.name + "'";
            if (!finite(bake.albedo) || !finite(bake.emissive))
                refuse(partName + ": a colour is not finite");
            if (negative(bake.albedo) || negative(bake.emissive))
                refuse(partName + ": a negative colour");
            // The colours are checked before this point because rays also hit parts without a
            // light map and bring back their emission. The atlas and UV checks below matter to
            // baked parts only.
            if (!part.flags.lightMapped)
                continue;
            lightMapped = true;
            // tapIndex() clamps to width - 1 and height - 1, which would be -1 for an empty atlas.
            if (part.atlas.width == 0 || part.atlas.height == 0)
                refuse(partName + ": a light-mapped part without an atlas");
            const int light =
                Driver3D::getComponentOffset(Driver3D::VC_TEXCOORD0 + STREAM_SET_LIGHTMAP, mesh.format);
            if (light < 0)
                refuse(partName + ": the vertex format has no light-map UVs");
            // Looks at the vertices this part uses; others in the shared vertex buffer may hold
            // UVs that would not pass.
            for (uint16_t index : part.primitives.indices)
            {
                float uv[2];
                std::memcpy(uv, mesh.vertices.data() + size_t(index) * mesh.stride + light, sizeof uv);
                if (!std::isfinite(uv[0]) || !std::isfinite(uv[1]))
                    refuse(partName + ": a light-map UV is not finite");
                // Exactly 1 is allowed: with a width of 64 it lands on column 64, and rasterise()
                // and tapIndex() clamp that to the last column, 63.
                if (uv[0] < 0.f || uv[0] > 1.f || uv[1] < 0.f || uv[1] > 1.f)
                    refuse(partName + ": light-map UVs outside [0, 1]");
            }
        }
        if (lightMapped)
        {
            // emplace() leaves an existing entry alone, so on a second placement placed.first
            // still names the first instance, which the message reports. Meshes without a
            // light-mapped part never get here and may be placed many times.
            auto placed = lightMappedMeshes.emplace(&mesh, i);
            if (!placed.second)
                refuse(name + ": its light-mapped mesh '" + mesh.name + "' is already placed by " +
                       instanceName(scene, placed.first->second) + " (its maps belong to its materials)");
        }
    }
    for (const CBakeEmitter& e : scene.emitters)
    {
        const std::string name = "emitter '" + e.name + "'";
        if (!finite(e.colour) || !finite(e.position) || !finite(e.direction) || !finite(e.spotDirection) ||
            !std::isfinite(e.radius) || !std::isfinite(e.spotInnerCos) || !std::isfinite(e.spotOuterCos))
            refuse(name + ": a value is not finite");
        if (negative(e.colour))
            refuse(name + ": a negative colour");
        // emitterLight() divides by the squared radius.
        if (e.kind == CBakeEmitter::POINT && !(e.radius > 0.f))
            refuse(name + ": a radius of 0 or less");
        // A zero vector has no direction, and emitterLight() normalises this one for its shadow
        // rays.
        if (e.kind == CBakeEmitter::DIRECTIONAL && !(e.direction.norm2() > 0.f))
            refuse(name + ": a direction of length 0");
    }
    if (!finite(scene.skyAbove) || !finite(scene.skyBelow))
        refuse("the sky: a colour is not finite");
    if (negative(scene.skyAbove) || negative(scene.skyBelow))
        refuse("the sky: a negative colour");
    // The box is looked at only when a grid is wanted, so a scene with grid size 0 may leave it
    // unset. Each side must have a length above 0.
    if (scene.gridSize > 0 &&
        (!finite(scene.gridMin) || !finite(scene.gridMax) || !(scene.gridMin.x < scene.gridMax.x) ||
         !(scene.gridMin.y < scene.gridMax.y) || !(scene.gridMin.z < scene.gridMax.z)))
        refuse("the grid: its box is empty or not finite");
}

// The inverse transpose, made from cross products over the determinant, keeps normals
// perpendicular to their surface under uneven scaling. With a scale of (2, 1, 1) the determinant
// is 2 and the normal (1, 1, 0) becomes (0.5, 1, 0) before flatten() normalises it. A mirrored
// placement has a negative determinant, and dividing by it keeps the signs right.
Util::CMatrix3 normalMatrixOf(const Util::CMatrix3& m)
{
    const Util::CVector i = m.getI(), j = m.getJ(), k = m.getK();
    const float det = Util::dot(i, Util::cross(j, k));
    return Util::CMatrix3(Util::cross(j, k) / det, Util::cross(k, i) / det, Util::cross(i, j) / det);
}

// A negative offset means the format lacks the component; out then keeps the value the caller gave
// it, which lets flatten() read optional streams without a branch. The copy goes through memcpy
// because the vertices are raw bytes.
void readVec3(const CMeshData& mesh, uint32_t vertex, int offset, Util::CVector& out)
{
    if (offset >= 0)
        std::memcpy(&out, mesh.vertices.data() + size_t(vertex) * mesh.stride + offset, 12);
}

// Expects a scene that has passed checkInput(). Parts and triangles are numbered in instance then
// part order; texel numbering, random numbers and the order of the results all follow from that,
// so changing the loops changes the output.
CFlatScene flatten(const CBakeScene& scene)
{
    CFlatScene flat;
    CLargeVector<Util::CVector>& casterCorners = flat.casterCorners;
    size_t triangleCount = 0;
    for (const CBakeInstance& instance : scene.instances)
        for (const CPartData& part : instance.mesh->parts)
            triangleCount += part.primitives.indices.size() / 3;
    flat.triangles.reserve(triangleCount);
    flat.casterTriangle.reserve(triangleCount);
    casterCorners.reserve(triangleCount * 3);
    // Starts the box at the first corner instead of at the vectors' constructed values, which need
    // not lie near the scene.
    bool first = true;
    for (uint32_t i = 0; i < scene.instances.size(); ++i)
    {
        const CBakeInstance& instance = scene.instances[i];
        const CMeshData& mesh = *instance.mesh;
        const Util::CMatrix3 normalMatrix = normalMatrixOf(instance.world.m);
        const int pos = Driver3D::getComponentOffset(Driver3D::VC_POSITION, mesh.format);
        const int nrm = Driver3D::getComponentOffset(Driver3D::VC_NORMAL, mesh.format);
        const int tan =
            Driver3D::getComponentOffset(Driver3D::VC_TEXCOORD0 + STREAM_SET_TANGENT, mesh.format);
        const int light =
            Driver3D::getComponentOffset(Driver3D::VC_TEXCOORD0 + STREAM_SET_LIGHTMAP, mesh.format);
        for (uint32_t p = 0; p < mesh.parts.size(); ++p)
        {
            const CPartData& part = mesh.parts[p];
            const std::vector<uint16_t>& indices = part.primitives.indices;
            const size_t firstTriangle = flat.triangles.size();
            // The indices are a plain triangle list; one or two left over at the end are ignored.
            for (size_t t = 0; t + 2 < indices.size(); t += 3)
            {
                CTriangle tri;
                tri.instance = i;
                tri.part = p;
                for (int k = 0; k < 3; ++k)
                {
                    Util::CVector position, normal, tangent;
                    readVec3(mesh, indices[t + k], pos, position);
                    readVec3(mesh, indices[t + k], nrm, normal);
                    readVec3(mesh, indices[t + k], tan, tangent);
                    // Positions take the whole placement, normals the inverse transpose, and
                    // tangents the matrix without its translation, since they are directions along
                    // the surface. rasterise() makes the tangents unit length later.
                    tri.p[k] = instance.world * position;
                    tri.n[k] = (normalMatrix * normal).normed();
                    tri.t[k] = instance.world.m * tangent;
                    if (light >= 0)
                    {
                        float uv[2];
                        std::memcpy(uv, mesh.vertices.data() + size_t(indices[t + k]) * mesh.stride + light,
                                    8);
                        tri.lu[k] = uv[0];
                        tri.lv[k] = uv[1];
                    }
                    // Tested after the transform, so this catches a vertex that is not finite as
                    // well as one that overflows when placed.
                    if (!finite(tri.p[k]))
                        refuse(instanceName(scene, i) + " part '" + part.name +
                               "': a position is not finite");
                    if (first)
                        flat.min = flat.max = tri.p[k];
                    first = false;
                    flat.min.setMin(tri.p[k]);
                    flat.max.setMax(tri.p[k]);
                }
                // A part that does not occlude stays in triangles and can still receive light in
                // its own map; rays just pass through it. The index is taken before the push_back
                // below, so size() is this triangle's own number.
                if (instance.parts[p].occludes)
                {
                    flat.casterTriangle.push_back(uint32_t(flat.triangles.size()));
                    casterCorners.insert(casterCorners.end(), tri.p, tri.p + 3);
                }
                flat.triangles.push_back(tri);
            }
            if (part.flags.lightMapped)
            {
                // Made once the part's triangles are in place, so that firstTriangle and
                // endTriangle bracket exactly those. A part without triangles gets an empty range.
                CPartBake bake;
                bake.instance = i;
                bake.part = p;
                bake.firstTriangle = firstTriangle;
                bake.endTriangle = flat.triangles.size();
                bake.name = instanceName(scene, i) + " part '" + part.name + "'";
                bake.width = part.atlas.width;
                bake.height = part.atlas.height;
                // A density of 4 gives 0.25. A density of 0 or less falls back to 1 instead of
                // dividing by it.
                bake.texelMetres = part.atlas.density > 0.f ? 1.f / part.atlas.density : 1.f;
                bake.normalMapped = part.flags.normalMapped;
                bake.albedo = instance.parts[p].albedo;
                bake.emissive = instance.parts[p].emissive;
                // Stored before the push_back, while size() is still the index the new part is
                // about to get.
                flat.partIndex[{i, p}] = uint32_t(flat.parts.size());
                flat.parts.push_back(std::move(bake));
            }
        }
    }
    // A thousandth of the box's diagonal: 0.02 for a diagonal of 20. The floor of 1e-6 keeps the
    // offset above 0 when the box has no size.
    flat.epsilon = std::max(1e-3f * (flat.max - flat.min).norm(), 1e-6f);
    return flat;
}

// The ray caster and the gathers' record of each of its triangles.
void buildCaster(const CBakeScene& scene, CFlatScene& flat)
{
    // The count passed is of corners, three per triangle, not of triangles. Records are then made
    // in the caster's numbering, so that a hit's triangle number finds its record directly.
    flat.caster.reset(new CRayCaster(flat.casterCorners.data(), flat.casterCorners.size()));
    flat.hitRecords.resize(flat.casterTriangle.size());
    for (size_t c = 0; c < flat.casterTriangle.size(); ++c)
    {
        const CTriangle& tri = flat.triangles[flat.casterTriangle[c]];
        CHitRecord& record = flat.hitRecords[c];
        // Comes from the winding, not from the vertex normals, so smoothed or bent normals do not
        // change which side counts as the back.
        record.normal = flat.caster->getNormal(uint32_t(c));
        auto found = flat.partIndex.find({tri.instance, tri.part});
        record.part = found == flat.partIndex.end() ? -1 : int32_t(found->second);
        record.emissive = scene.instances[tri.instance].parts[tri.part].emissive;
        std::copy(tri.lu, tri.lu + 3, record.lu);
        std::copy(tri.lv, tri.lv + 3, record.lv);
    }
}

// ---- Texels ----------------------------------------------------------------

double cross2(double ax, double ay, double bx, double by)
{
    // The sign tells on which side of a the vector b lies, and for two edges of a triangle the
    // value is twice its signed area.
    return ax * by - ay * bx;
}

// Whether the unit square at (x, y) overlaps the triangle (separating axes).
bool squareOverlaps(const double c[3][2], double x, double y)
{
    double lowX = std::min({c[0][0], c[1][0], c[2][0]}), highX = std::max({c[0][0], c[1][0], c[2][0]});
    double lowY = std::min({c[0][1], c[1][1], c[2][1]}), highY = std::max({c[0][1], c[1][1], c[2][1]});
    // Overlap with some area: a triangle that only touches the square's side
    // does not cover it.
    if (highX <= x || lowX >= x + 1 || highY <= y || lowY >= y + 1)
        return false;
    const double square[4][2] = {{x, y}, {x + 1, y}, {x, y + 1}, {x + 1, y + 1}};
    // The triangle's winding. Multiplying each edge test by it makes the inner side positive for
    // clockwise and anticlockwise UVs alike, so mirrored charts work too.
    const double orientation =
        cross2(c[1][0] - c[0][0], c[1][1] - c[0][1], c[2][0] - c[0][0], c[2][1] - c[0][1]);
    // An edge separates the two when no corner of the square is strictly inside it. For the
    // triangle (0,0), (4,0), (0,4), the square at (2,2) passes the box test, but its corner (2,2)
    // lies on the long edge and the other three beyond it, so it is rejected. The square at (1,1)
    // has its corner (1,1) inside and is kept.
    for (int e = 0; e < 3; ++e)
    {
        const double* a = c[e];
        const double* b = c[(e + 1) % 3];
        bool allOutside = true;
        for (const double* s : square)
            if (cross2(b[0] - a[0], b[1] - a[1], s[0] - a[0], s[1] - a[1]) * orientation > 0.0)
                allOutside = false;
        if (allOutside)
            return false;
    }
    return true;
}

// Barycentrics of the triangle's point nearest q.
void nearestBarycentrics(const double c[3][2], double qx, double qy, double b[3])
{
    // Every weight is divided by this, so the triangle must have an area; rasterise() skips those
    // that have none.
    const double area = cross2(c[1][0] - c[0][0], c[1][1] - c[0][1], c[2][0] - c[0][0], c[2][1] - c[0][1]);
    // Weight k is the signed area spanned by q and the edge opposite corner k, as a share of the
    // whole. The three add up to 1, and the sign of the winding cancels out.
    for (int k = 0; k < 3; ++k)
    {
        const double* a = c[(k + 1) % 3];
        const double* d = c[(k + 2) % 3];
        b[k] = cross2(d[0] - a[0], d[1] - a[1], qx - a[0], qy - a[1]) / area;
    }
    // No negative weight means q is inside the triangle or on its border, so q is itself the
    // nearest point.
    if (b[0] >= 0 && b[1] >= 0 && b[2] >= 0)
        return;
    // From outside, the nearest point lies on an edge: q is projected onto each edge, clamped to
    // its ends, and the closest result wins. For the triangle (0,0), (4,0), (0,4) and q = (2,-1),
    // the first edge gives s = 0.5 at a squared distance of 1 against 4.5 and 5 for the others, so
    // the weights are (0.5, 0.5, 0).
    double best = 1e300;
    for (int e = 0; e < 3; ++e)
    {
        const double* a = c[e];
        const double* d = c[(e + 1) % 3];
        const double ex = d[0] - a[0], ey = d[1] - a[1];
        const double length2 = ex * ex + ey * ey;
        double s = length2 > 0 ? ((qx - a[0]) * ex + (qy - a[1]) * ey) / length2 : 0.0;
        s = std::min(1.0, std::max(0.0, s));
        const double px = a[0] + s * ex - qx, py = a[1] + s * ey - qy;
        const double distance = px * px + py * py;
        if (distance < best)
        {
            best = distance;
            b[e] = 1.0 - s;
            b[(e + 1) % 3] = s;
            b[(e + 2) % 3] = 0.0;
        }
    }
}

// A texel is covered as soon as a triangle overlaps part of its square, even when its centre lies
// outside, so thin triangles and chart borders get samples too. Where several triangles overlap
// one texel, the one whose nearest point is closest to the texel's centre supplies the sample.
void rasterise(const CFlatScene& flat, CPartBake& part)
{
    part.texels.assign(size_t(part.width) * part.height, CTexel());
    // Squared distance from the texel's centre to the sample chosen so far; the huge start value
    // lets the first triangle in.
    CLargeVector<double> nearest(part.texels.size(), 1e300);
    for (size_t ti = part.firstTriangle; ti < part.endTriangle; ++ti)
    {
        const CTriangle& tri = flat.triangles[ti];
        double c[3][2];
        for (int k = 0; k < 3; ++k)
        {
            c[k][0] = double(tri.lu[k]) * part.width;
            c[k][1] = double(tri.lv[k]) * part.height;
        }
        // A triangle without area in UV space covers nothing, and nearestBarycentrics() would
        // divide by zero for it.
        if (cross2(c[1][0] - c[0][0], c[1][1] - c[0][1], c[2][0] - c[0][0], c[2][1] - c[0][1]) == 0.0)
            continue;
        // The triangle's bounding box in whole texels, cut to the atlas. A corner at u = 1 falls
        // on column width, and the clamp brings it back to the last one.
        const int x0 = std::max(0, int(std::floor(std::min({c[0][0], c[1][0], c[2][0]}))));
        const int y0 = std::max(0, int(std::floor(std::min({c[0][1], c[1][1], c[2][1]}))));
        const int x1 = std::min(int(part.width) - 1, int(std::floor(std::max({c[0][0], c[1][0], c[2][0]}))));
        const int y1 = std::min(int(part.height) - 1, int(std::floor(std::max({c[0][1], c[1][1], c[2][1]}))));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
            {
                if (!squareOverlaps(c, x, y))
                    continue;
                double b[3];
                nearestBarycentrics(c, x + 0.5, y + 0.5, b);
                double px = 0, py = 0;
                for (int k = 0; k < 3; ++k)
                {
                    px += b[k] * c[k][0];
                    py += b[k] * c[k][1];
                }
                const double distance = (px - x - 0.5) * (px - x - 0.5) + (py - y - 0.5) * (py - y - 0.5);
                const size_t index = size_t(y) * part.width + x;
                // On equal distances the earlier triangle keeps the texel, so the result depends
                // on the triangles' order alone.
                if (distance >= nearest[index])
                    continue;
                nearest[index] = distance;
                // 1e-4 inside the triangle.
                const double inside = 1e-4;
                // The weights still add up to 1: (1, 0, 0) becomes (0.9998, 0.0001, 0.0001). It
                // moves a sample off the triangle's edges and corners, where a neighbouring wall
                // may meet it exactly.
                for (double& w : b)
                    w = w * (1.0 - 3.0 * inside) + inside;
                CTexel& texel = part.texels[index];
                texel.covered = true;
                texel.p = tri.p[0] * float(b[0]) + tri.p[1] * float(b[1]) + tri.p[2] * float(b[2]);
                texel.n = (tri.n[0] * float(b[0]) + tri.n[1] * float(b[1]) + tri.n[2] * float(b[2])).normed();
                Util::CVector t = tri.t[0] * float(b[0]) + tri.t[1] * float(b[1]) + tri.t[2] * float(b[2]);
                // Takes out the part of the tangent along the normal, so that t, n and their cross
                // product form a right-angled frame. gatherTexel() and store() use that frame
                // without checking it.
                t = t - texel.n * Util::dot(t, texel.n);
                // Happens when the tangent is almost zero or runs along the normal. Some direction
                // in the surface is still needed to aim the gather rays, so one is made from the x
                // axis, or from the z axis when the normal is itself along x.
                if (t.norm2() < 1e-12f)
                {
                    t = Util::cross(texel.n, Util::CVector(1.f, 0.f, 0.f));
                    if (t.norm2() < 1e-6f)
                        t = Util::cross(texel.n, Util::CVector(0.f, 0.f, 1.f));
                }
                texel.t = t.normed();
            }
    }
}

// Every part at once: each writes only its own texels.
void rasteriseAll(CFlatScene& flat)
{
    tbb::parallel_for(size_t(0), flat.parts.size(), [&](size_t p) { rasterise(flat, flat.parts[p]); });
}

// Everything before the first ray: the ray caster is built while the texels
// are rasterised, then the covered texels are listed.
void prepare(const CBakeScene& scene, CFlatScene& flat)
{
    // The two tasks can run together because they only share data they read: one writes the caster
    // and its records, the other the parts' texels.
    tbb::parallel_invoke([&] { buildCaster(scene, flat); }, [&] { rasteriseAll(flat); });
    // Counted first so that the list is allocated once at its final size.
    size_t covered = 0;
    for (const CPartBake& part : flat.parts)
        for (const CTexel& texel : part.texels)
            covered += texel.covered;
    flat.covered.reserve(covered);
    // Going part by part gives each part one unbroken range of the list: with 10 and 5 covered
    // texels the ranges are [0, 10) and [10, 15). updateRadiosity() and store() loop over these
    // ranges.
    for (uint32_t p = 0; p < flat.parts.size(); ++p)
    {
        CPartBake& part = flat.parts[p];
        part.firstCovered = flat.covered.size();
        for (uint32_t i = 0; i < part.texels.size(); ++i)
            if (part.texels[i].covered)
                flat.covered.push_back({p, i});
        part.endCovered = flat.covered.size();
    }
}

// ---- Light ---------------------------------------------------------------------

// Progress over one phase, shared by the worker threads.
class CProgress
{
public:
    // The options are held by reference and must outlive this object. The first report, with 0
    // done, comes from the constructor, before any work starts.
    CProgress(const CBakeOptions& options, std::string phase, uint64_t total)
        : m_options(options), m_phase(std::move(phase)), m_total(total)
    {
        report(0);
    }
    void add(uint64_t n)
    {
        // fetch_add() gives the count before the addition, so n is added again to get the total
        // including this call. The lock is taken afterwards, so two threads may deliver their
        // totals out of order, and a callback can see a smaller number after a larger one.
        const uint64_t done = m_done.fetch_add(n) + n;
        report(done);
    }

private:
    void report(uint64_t done)
    {
        if (!m_options.progress)
            return;
        // Keeps worker threads from running the callback at the same time within a phase. A slow
        // callback therefore holds up the workers that are waiting to report.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_options.progress(m_phase, done, m_total);
    }
    const CBakeOptions& m_options;
    std::string m_phase;
    uint64_t m_total;
    std::atomic<uint64_t> m_done{0};
    std::mutex m_mutex;
};

// towardLight must be a unit vector from the surface to the light; it is negated to compare with
// the direction the spot shines in. Both limits are cosines, so the inner one is the larger.
float spotFactor(const CBakeEmitter& e, const Util::CVector& towardLight)
{
    if (!e.spot)
        return 1.f;
    const float c = Util::dot(-towardLight, e.spotDirection.normed());
    if (c >= e.spotInnerCos)
        return 1.f;
    // The second test handles an inner cosine that is not above the outer one: the cone then has a
    // hard edge, and the division below cannot be by zero.
    if (c <= e.spotOuterCos || !(e.spotInnerCos > e.spotOuterCos))
        return 0.f;
    // A smooth step from 0 at the outer cone to 1 at the inner one. With limits 0.9 and 0.7, a
    // cosine of 0.8 gives f = 0.5 and a factor of 0.5, and 0.75 gives f = 0.25 and a factor of
    // about 0.16.
    const float f = (c - e.spotOuterCos) / (e.spotInnerCos - e.spotOuterCos);
    return f * f * (3.f - 2.f * f);
}

// Light of one emitter at p (normal n): the direction toward it and its colour
// times attenuation and visibility. False when it does not reach.
bool emitterLight(const CFlatScene& flat, const CBakeEmitter& e, const Util::CVector& p,
                  const Util::CVector& n, Util::CVector& l, Util::CVector& c, uint64_t& rays)
{
    const Util::CVector origin = p + n * flat.epsilon;
    float distance = 1e30f, attenuation = 1.f;
    if (e.kind == CBakeEmitter::POINT)
    {
        // The direction and length start at the lifted origin, because the shadow ray must end
        // exactly at the light. The attenuation below uses the distance from the surface point
        // itself.
        l = e.position - origin;
        distance = l.norm();
        // A light exactly at the origin has no direction, and the division below would be by zero.
        if (!(distance > 0.f))
            return false;
        l = l / distance;
        const float d = (e.position - p).norm();
        // Falls from 1 at the light to 0 at the radius: at 5 from a light of radius 10 it is 1 -
        // 25/100 = 0.75.
        attenuation = std::max(0.f, 1.f - d * d / (e.radius * e.radius)) * spotFactor(e, l);
    }
    else
        l = (-e.direction).normed();
    // Both tests come before the ray, since they are far cheaper. On a false return c is left as
    // it was, while l may already have been overwritten.
    if (attenuation <= 0.f || Util::dot(n, l) <= 0.f)
        return false;
    ++rays;
    // A point light's ray stops at the light, so geometry behind the light casts no shadow. A
    // directional light has no position, and its ray runs as good as without end.
    if (flat.caster->occluded(origin, l, 0.f, e.kind == CBakeEmitter::POINT ? distance : 1e30f))
        return false;
    // The cosine at the surface is left out; callers multiply by N.L for irradiance or by the
    // direction for the vector form.
    c = e.colour * attenuation;
    return true;
}

// Texels per task of the loops over every part's texels: small enough that the
// threads finish together, large enough that scheduling costs nothing.
const size_t DIRECT_GRAIN = 64, GATHER_GRAIN = 8;

void directLight(const CBakeScene& scene, CFlatScene& flat, const CBakeOptions& options,
                 std::atomic<uint64_t>& rays)
{
    // Cleared because the loop below adds to them, emitter by emitter.
    flat.directV.assign(flat.covered.size(), CVector3x3());
    flat.directE.assign(flat.covered.size(), Util::CVector());
    CProgress progress(options, "direct", flat.covered.size());
    tbb::parallel_for(tbb::blocked_range<size_t>(0, flat.covered.size(), DIRECT_GRAIN),
                      [&](const tbb::blocked_range<size_t>& range)
                      {
                          uint64_t cast = 0; // added to the shared count once per range
                          for (size_t r = range.begin(); r != range.end(); ++r)
                          {
                              CPartBake& part = flat.parts[flat.covered[r].part];
                              const size_t i = flat.covered[r].texel;
                              const CTexel& texel = part.texels[i];
                              for (const CBakeEmitter& e : scene.emitters)
                              {
                                  Util::CVector l, c;
                                  if (!emitterLight(flat, e, texel.p, texel.n, l, c, cast))
                                      continue;
                                  // Only these emitters reach the stored maps directly. The others
                                  // still count in directE, so the maps show the light they bounce
                                  // off surfaces but not the light they cast straight onto them.
                                  if (e.use == CBakeEmitter::BAKE_DIRECT)
                                      for (int k = 0; k < 3; ++k)
                                          flat.directV[r].c[k] += l * channel(c, k);
                                  flat.directE[r] += c * Util::dot(texel.n, l);
                              }
                          }
                          rays += cast;
                          progress.add(range.size());
                      });
}

// Rows per task of the dilation.
const uint32_t DILATE_ROWS = 8;

// Mean of the filled 8-neighbours for every unfilled texel, `rounds` times,
// rows in parallel. A round reads only what earlier rounds filled. `filled`
// is consumed; `next` and `nextFilled` are scratch.
template <class Values, class T = typename Values::value_type>
void dilate(Values& values, CLargeVector<uint8_t>& filled, uint32_t width, uint32_t height, int rounds,
            const T& zero, Values& next, CLargeVector<uint8_t>& nextFilled)
{
    for (int round = 0; round < rounds; ++round)
    {
        // The copies carry over the texels this round does not change. Everything is read from
        // values and filled and written to next and nextFilled, so the result does not depend on
        // how the rows are shared out.
        next = values;
        nextFilled = filled;
        tbb::parallel_for(tbb::blocked_range<uint32_t>(0, height, DILATE_ROWS),
                          [&](const tbb::blocked_range<uint32_t>& rows)
                          {
                              for (uint32_t y = rows.begin(); y != rows.end(); ++y)
                                  for (uint32_t x = 0; x < width; ++x)
                                  {
                                      const size_t i = size_t(y) * width + x;
                                      if (filled[i])
                                          continue;
                                      T sum = zero;
                                      int n = 0;
                                      for (int dy = -1; dy <= 1; ++dy)
                                          for (int dx = -1; dx <= 1; ++dx)
                                          {
                                              // Signed, so that a step left of column 0 or above
                                              // row 0 gives -1 and is rejected instead of wrapping
                                              // round.
                                              const int nx = int(x) + dx, ny = int(y) + dy;
                                              if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 ||
                                                  nx >= int(width) || ny >= int(height))
                                                  continue;
                                              const size_t j = size_t(ny) * width + nx;
                                              if (filled[j])
                                              {
                                                  sum += values[j];
                                                  ++n;
                                              }
                                          }
                                      // A texel without a filled neighbour stays unfilled and
                                      // waits for the next round. The filled area grows by one
                                      // texel per round, diagonals included, so two rounds reach
                                      // two texels out.
                                      if (n > 0)
                                      {
                                          next[i] = sum * (1.f / n);
                                          nextFilled[i] = 1;
                                      }
                                  }
                          });
        // After the swap the newest values are in values again, both for the next round and for
        // the caller, whatever the number of rounds.
        values.swap(next);
        filled.swap(nextFilled);
    }
}

// Covered and not inside geometry, per texel.
void findValid(const CPartBake& part, CLargeVector<uint8_t>& valid)
{
    valid.resize(part.texels.size());
    for (size_t i = 0; i < valid.size(); ++i)
        valid[i] = part.texels[i].covered && !part.texels[i].invalid;
}

// J = albedo (E_all + E_ind) + emissive, dilated over gutters and invalid texels.
void updateRadiosity(const CFlatScene& flat, CPartBake& part)
{
    const size_t count = part.texels.size();
    part.scratch.assign(count, Util::CVector());
    tbb::parallel_for(tbb::blocked_range<size_t>(part.firstCovered, part.endCovered, DIRECT_GRAIN),
                      [&](const tbb::blocked_range<size_t>& range)
                      {
                          for (size_t r = range.begin(); r != range.end(); ++r)
                          {
                              const size_t i = flat.covered[r].texel;
                              // Light from all the emitters plus the last gather's, so the J made
                              // here carries one bounce more than the J that gather read. With an
                              // albedo of 0.5, an irradiance of 2 and an emission of 0.1, J is
                              // 1.1.
                              Util::CVector e = flat.directE[r];
                              if (flat.hasIndirect)
                                  e += flat.indirectE[r];
                              part.scratch[i] = Util::CVector(part.albedo.x * e.x, part.albedo.y * e.y,
                                                              part.albedo.z * e.z) +
                                                part.emissive;
                          }
                      });
    // The validity must be copied into radiosity before dilate() runs, because dilate() uses
    // filled up and marks the spread texels in it as well.
    findValid(part, part.filled);
    part.radiosity.resize(count);
    for (size_t i = 0; i < count; ++i)
        part.radiosity[i].valid = part.filled[i];
    dilate(part.scratch, part.filled, part.width, part.height, 2, Util::CVector(), part.next,
           part.nextFilled);
    for (size_t i = 0; i < count; ++i)
        part.radiosity[i].j = part.scratch[i];
}

// Must not overlap a gather: gather rays read the radiosity of every part, and this overwrites it.
void updateRadiosityAll(CFlatScene& flat)
{
    tbb::parallel_for(size_t(0), flat.parts.size(), [&](size_t p) { updateRadiosity(flat, flat.parts[p]); });
}

// What a ray brings back, found in steps so that the memory each step needs
// is requested while other rays are cast: the ray's hit, then the hit
// triangle's record, then the light map's texels.
struct CRayRead
{
    Util::CVector w;                 // the ray's direction
    CRayHit hit;                     // the caster's answer, without its back-face flag
    bool back = false;               // a back-face hit
    Util::CVector j;                 // the light brought back, unless it is still to be read from a part
    const CPartBake* part = nullptr; // the light-mapped part the hit reads, or null
    // The lower of the two columns and rows that the bilinear read mixes, with fx and fy as the
    // share of the upper ones. They can be -1 at the border of the map; tapIndex() clamps them.
    int x0 = 0, y0 = 0;
    float fx = 0.f, fy = 0.f;
};

// After the cast: the sky on a miss, 0 on a back face, the emission of a part
// without a light map, or where in a light map to read.
void locateHit(const CBakeScene& scene, const CFlatScene& flat, CRayRead& ray)
{
    // gatherTexel() reuses its slots, so what the previous ray left here has to be cleared.
    ray.part = nullptr;
    ray.back = false;
    if (!ray.hit.hit)
    {
        // The y axis points up: a ray that is level or rising gets the upper sky.
        ray.j = ray.w.y >= 0.f ? scene.skyAbove : scene.skyBelow;
        return;
    }
    const CHitRecord& record = flat.hitRecords[ray.hit.triangle];
    // The ray runs the same way as the normal, so it meets the triangle from behind. This comes
    // before the light map is looked up, so the back of a lit wall gives no light either.
    if (Util::dot(record.normal, ray.w) > 0.f)
    {
        ray.back = true;
        ray.j = Util::CVector();
        return;
    }
    if (record.part < 0)
    {
        ray.j = record.emissive;
        return;
    }
    const CPartBake& part = flat.parts[size_t(record.part)];
    // The hit's u and v are the weights of corners 1 and 2, and corner 0 gets the rest.
    const float b0 = 1.f - ray.hit.u - ray.hit.v;
    const float u = b0 * record.lu[0] + ray.hit.u * record.lu[1] + ray.hit.v * record.lu[2];
    const float v = b0 * record.lv[0] + ray.hit.u * record.lv[1] + ray.hit.v * record.lv[2];
    // Texel centres lie at half steps, hence the 0.5. With a width of 64, u = 0.5 gives x = 31.5,
    // an even mix of columns 31 and 32. At u = 0 it is -0.5, which floor() turns into column -1
    // with a share of 0.5; cutting off the fraction would give column 0 and a negative share.
    const float x = u * part.width - 0.5f, y = v * part.height - 0.5f;
    ray.part = &part;
    ray.x0 = int(std::floor(x));
    ray.y0 = int(std::floor(y));
    ray.fx = x - ray.x0;
    ray.fy = y - ray.y0;
}

// Index of bilinear tap k (0..3) of a located hit.
size_t tapIndex(const CRayRead& ray, int k)
{
    // Bit 0 of k steps one column and bit 1 one row, so tap 2 is (x0, y0 + 1); the weights in
    // readRadiosity() use the same order. At the border the clamp repeats the edge texel. The ray
    // must have a part, which both callers test first.
    const CPartBake& part = *ray.part;
    const int xi = std::min(std::max(ray.x0 + (k & 1), 0), int(part.width) - 1);
    const int yi = std::min(std::max(ray.y0 + (k >> 1), 0), int(part.height) - 1);
    return size_t(yi) * part.width + xi;
}

void prefetchTaps(const CRayRead& ray)
{
    // A ray that missed, met a back face or hit a part without a light map already has its light
    // in j, so there is nothing to request.
    if (!ray.part)
        return;
    for (int k = 0; k < 4; ++k)
        __builtin_prefetch(&ray.part->radiosity[tapIndex(ray, k)]);
}

// Bilinear J of a located hit. Taps on texels that are valid (covered, not
// inside geometry) are weighted alone when there are any: a texel inside a
// thin wall holds the mean of both sides, and reading it would carry light
// through the wall.
Util::CVector readRadiosity(const CRayRead& ray)
{
    if (!ray.part)
        return ray.j;
    const float fx = ray.fx, fy = ray.fy;
    const float weights[4] = {(1.f - fx) * (1.f - fy), fx * (1.f - fy), (1.f - fx) * fy, fx * fy};
    Util::CVector all, valid;
    float validWeight = 0.f;
    for (int k = 0; k < 4; ++k)
    {
        const CRadiance& texel = ray.part->radiosity[tapIndex(ray, k)];
        all += texel.j * weights[k];
        if (texel.valid && weights[k] > 0.f)
        {
            valid += texel.j * weights[k];
            validWeight += weights[k];
        }
    }
    // Dividing by the weight used keeps the brightness: two valid taps of J = 1 with weights 0.25
    // each sum to 0.5, and 0.5 / 0.5 is 1 again. With no valid tap, the dilated values of all four
    // are the best there is.
    return validWeight > 0.f ? valid * (1.f / validWeight) : all;
}

// What a ray from origin along w brings back: J of what it hits, the sky on a
// miss, 0 on a back face (then backFace is set with the hit distance).
Util::CVector radianceAlong(const CBakeScene& scene, const CFlatScene& flat, const Util::CVector& origin,
                            const Util::CVector& w, bool& backFace, float& distance)
{
    // The same steps as in gatherTexel(), one ray at a time, as bakeGrid() needs them. distance is
    // written only on a hit, so the caller sets it beforehand.
    CRayRead ray;
    ray.w = w;
    ray.hit = flat.caster->nearest(origin, w);
    locateHit(scene, flat, ray);
    backFace = ray.back;
    if (ray.hit.hit)
        distance = ray.hit.t;
    return readRadiosity(ray);
}

// Stratified uniform directions: a rows x columns grid over (u1, u2).
void strata(uint32_t samples, uint32_t& rows, uint32_t& columns)
{
    // Takes the largest divisor up to the square root, so the grid is as near to square as it can
    // be and holds exactly the samples asked for: 12 gives 3 x 4, and a prime such as 7 gives 1 x
    // 7. The number of samples must be at least 1, which the callers see to.
    rows = 1;
    for (uint32_t r = 1; r * r <= samples; ++r)
        if (samples % r == 0)
            rows = r;
    columns = samples / rows;
}

// A texel's rays go through a pipeline: ray s is cast at step s, located (its
// triangle's record read, its light-map texels requested) at step
// s + LOCATE_LAG and read at step s + READ_LAG, so that each waits for memory
// while later rays are cast. The light is still summed in sample order.
const uint32_t LOCATE_LAG = 1, READ_LAG = 3, RAYS_IN_FLIGHT = 8;
// At step 10, ray 10 is cast into slot 2, ray 9 located in slot 1 and ray 7 read from slot 7. A
// lag as long as the ring would overwrite a ray before it was read.
static_assert(LOCATE_LAG < READ_LAG && READ_LAG < RAYS_IN_FLIGHT,
              "the pipeline's ring holds every ray in flight");

// One texel's gather: V_ind = (2 / M) sum of J w over M stratified uniform
// hemisphere directions. Gives the number of rays that hit a back face within
// 2 texel sizes.
uint32_t gatherTexel(const CBakeScene& scene, const CFlatScene& flat, const CPartBake& part,
                     const CTexel& texel, uint32_t itemH, uint32_t m, uint32_t rows, uint32_t columns,
                     CVector3x3& v)
{
    const Util::CVector b = Util::cross(texel.n, texel.t);
    const Util::CVector origin = texel.p + texel.n * flat.epsilon;
    uint32_t backFaces = 0;
    CVector3x3 sum;
    CRayRead rays[RAYS_IN_FLIGHT];
    // Runs READ_LAG steps past the last cast to empty the ring: 64 rays take 67 steps, and the
    // last three only locate or read.
    for (uint32_t step = 0; step < m + READ_LAG; ++step)
    {
        if (step < m)
        {
            float u1, u2;
            stratum(itemH, step, rows, columns, u1, u2);
            // Height spread evenly over [0, 1] gives directions spread evenly over the hemisphere.
            // The clamp guards the square root against a small negative value from rounding.
            const float z = u1, r = std::sqrt(std::max(0.f, 1.f - z * z)), phi = 2.f * PI * u2;
            CRayRead& ray = rays[step % RAYS_IN_FLIGHT];
            ray.w = texel.t * (r * std::cos(phi)) + b * (r * std::sin(phi)) + texel.n * z;
            ray.hit = flat.caster->nearest(origin, ray.w);
            if (ray.hit.hit)
                __builtin_prefetch(&flat.hitRecords[ray.hit.triangle]);
        }
        // The first test must come first: the numbers are unsigned, and before LOCATE_LAG the
        // subtraction would wrap round.
        if (step >= LOCATE_LAG && step - LOCATE_LAG < m)
        {
            CRayRead& ray = rays[(step - LOCATE_LAG) % RAYS_IN_FLIGHT];
            locateHit(scene, flat, ray);
            prefetchTaps(ray);
        }
        if (step >= READ_LAG)
        {
            const CRayRead& ray = rays[(step - READ_LAG) % RAYS_IN_FLIGHT];
            // Only back faces closer than two texels count: with texels of 0.25, those nearer than
            // 0.5. A back face far away says little about whether this texel is buried.
            if (ray.back && ray.hit.t < 2.f * part.texelMetres)
                ++backFaces;
            const Util::CVector j = readRadiosity(ray);
            for (int c = 0; c < 3; ++c)
                sum.c[c] += ray.w * channel(j, c);
        }
    }
    // The rays have density 1 / (2 pi) and carry radiance J / pi, so the factor is 2. As a check,
    // with J = 1 all round the mean of N.w is 0.5, and the irradiance comes out as 1.
    for (int c = 0; c < 3; ++c)
        v.c[c] = sum.c[c] * (2.f / m);
    return backFaces;
}

// One gather round over every part's texels, all reading the previous round's
// J. With detectInvalid, texels whose rays hit back faces close by more than a
// quarter of the time are marked inside geometry.
void gather(const CBakeScene& scene, CFlatScene& flat, uint32_t bounce, const CBakeOptions& options,
            bool detectInvalid, std::atomic<uint64_t>& rays)
{
    const uint32_t m = std::max(1u, options.quality.gatherRays);
    uint32_t rows, columns;
    strata(m, rows, columns);
    flat.indirectV.resize(flat.covered.size()); // every entry is rewritten
    flat.indirectE.resize(flat.covered.size());
    CProgress progress(options, "gather " + std::to_string(bounce + 1), flat.covered.size());
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, flat.covered.size(), GATHER_GRAIN),
        [&](const tbb::blocked_range<size_t>& range)
        {
            for (size_t r = range.begin(); r != range.end(); ++r)
            {
                const uint32_t partNumber = flat.covered[r].part;
                const size_t i = flat.covered[r].texel;
                CPartBake& part = flat.parts[partNumber];
                CTexel& texel = part.texels[i];
                // The part starts at bit 40, the bounce at bit 32 and the texel sits below, so
                // each texel gets new random directions in each round. They depend on these
                // numbers and the seed, not on which thread does the work, so the samples repeat
                // from run to run.
                const uint64_t item = (uint64_t(partNumber) << 40) ^ (uint64_t(bounce) << 32) ^ i;
                CVector3x3& v = flat.indirectV[r];
                const uint32_t backFaces =
                    gatherTexel(scene, flat, part, texel, itemHash(options.seed, item), m, rows, columns, v);
                // With 64 rays, 17 back faces mark the texel and 16 do not. Rays cast by other
                // threads read CRadiance::valid and not this flag, so the mark takes effect at the
                // next updateRadiosity().
                if (detectInvalid)
                    texel.invalid = backFaces * 4 > m;
                // The result replaces the previous round's instead of adding to it, because the J
                // it was gathered from already holds the earlier bounces.
                flat.indirectE[r] = Util::CVector(Util::dot(texel.n, v.c[0]), Util::dot(texel.n, v.c[1]),
                                                  Util::dot(texel.n, v.c[2]));
            }
            rays += uint64_t(m) * range.size();
            progress.add(range.size());
        },
        tbb::simple_partitioner());
    flat.hasIndirect = true;
}

// With no gathers, one round of gather rays still finds the texels inside
// geometry; the light it gathers is dropped.
void findInvalid(const CBakeScene& scene, CFlatScene& flat, const CBakeOptions& options,
                 std::atomic<uint64_t>& rays)
{
    // 0xFF stands in for the bounce number, so these rays differ from those of the low-numbered
    // rounds. The caller has to update the radiosity afterwards for the new marks to reach it.
    gather(scene, flat, 0xFFu, options, true, rays);
    flat.hasIndirect = false;
}

uint8_t toByte(float value)
{
    // Values outside [0, 1] are clamped, so light above the scale saturates at 255. Rounding is to
    // the nearest step: 0.5 is 127.5 and becomes 128.
    return uint8_t(std::lround(255.f * std::min(1.f, std::max(0.f, value))));
}

// Stores V: three maps (normal-mapped) or one.
CBakedPart store(const CFlatScene& flat, const CPartBake& part, const CBakeOptions& options)
{
    const Util::CVector* basis = radiosityBasis();
    const size_t count = part.texels.size();
    const int maps = part.normalMapped ? 3 : 1;
    const float scale = options.lightMapScale;
    // Per map, RGB values before rounding, dilated over gutters and invalid texels.
    std::vector<CLargeVector<Util::CVector>> values(maps, CLargeVector<Util::CVector>(count));
    tbb::parallel_for(
        tbb::blocked_range<size_t>(part.firstCovered, part.endCovered, DIRECT_GRAIN),
        [&](const tbb::blocked_range<size_t>& range)
        {
            for (size_t r = range.begin(); r != range.end(); ++r)
            {
                const size_t i = flat.covered[r].texel;
                const CTexel& texel = part.texels[i];
                // Starts from the BAKE_DIRECT emitters' light and adds the last gather, which also
                // holds the bounced light of the rest.
                CVector3x3 v = flat.directV[r];
                if (flat.hasIndirect)
                    for (int k = 0; k < 3; ++k)
                        v.c[k] += flat.indirectV[r].c[k];
                const Util::CVector bt = Util::cross(texel.n, texel.t);
                for (int k = 0; k < 3; ++k)
                {
                    const float nv = Util::dot(texel.n, v.c[k]);
                    // A single map needs no directions, so it stores the irradiance on the texel's
                    // own normal, one channel per turn of the k loop.
                    if (!part.normalMapped)
                    {
                        (k == 0 ? values[0][i].x : (k == 1 ? values[0][i].y : values[0][i].z)) = nv / scale;
                        continue;
                    }
                    float s[3], total = 0.f;
                    for (int b = 0; b < 3; ++b)
                    {
                        // Takes the basis vector from the texel's tangent frame to world space,
                        // where V is. The bitangent is N x T, so whoever reads the maps must build
                        // the same frame.
                        const Util::CVector w = texel.t * basis[b].x + bt * basis[b].y + texel.n * basis[b].z;
                        s[b] = std::max(0.f, Util::dot(w, v.c[k]));
                        total += s[b];
                    }
                    // Clamping raised the flat surface: scale back to sqrt3 N.V.
                    const float flatSum = std::sqrt(3.f) * std::max(0.f, nv);
                    // Take V = (2, 0, 1) in tangent space: the dots are -0.24, -0.24 and 2.21, and
                    // clamping leaves a total of 2.21 where sqrt(3) N.V is 1.73. Scaling by 0.78
                    // brings the last back to 1.73. Without clamping the total already agrees and
                    // nothing changes.
                    if (total > flatSum && total > 0.f)
                        for (float& x : s)
                            x *= flatSum / total;
                    for (int b = 0; b < 3; ++b)
                        (k == 0 ? values[b][i].x : (k == 1 ? values[b][i].y : values[b][i].z)) = s[b] / scale;
                }
            }
        });
    CBakedPart out;
    out.instance = part.instance;
    out.part = part.part;
    out.width = part.width;
    out.height = part.height;
    CLargeVector<uint8_t> valid;
    findValid(part, valid);
    const uint8_t alpha = part.normalMapped ? 147 : 255;
    out.maps.resize(size_t(maps));
    tbb::parallel_for(0, maps,
                      [&](int b)
                      {
                          // Each map dilates with its own copy, because dilate() uses the mask up
                          // and the maps run in parallel.
                          CLargeVector<uint8_t> filled = valid, nextFilled;
                          CLargeVector<Util::CVector> next;
                          dilate(values[b], filled, part.width, part.height, 2, Util::CVector(), next,
                                 nextFilled);
                          Util::CBitmap& map = out.maps[size_t(b)];
                          map.create(part.width, part.height, Util::CBitmap::PixelRGBA);
                          uint8_t* pixels = map.getPixels();
                          for (size_t i = 0; i < count; ++i)
                          {
                              // The bytes are written in the order blue, green, red, alpha: a
                              // colour's z comes first and its x third. bakeGrid() uses the same
                              // order.
                              pixels[i * 4] = toByte(values[b][i].z);
                              pixels[i * 4 + 1] = toByte(values[b][i].y);
                              pixels[i * 4 + 2] = toByte(values[b][i].x);
                              pixels[i * 4 + 3] = alpha;
                          }
                      });
    return out;
}

// ---- Grid ------------------------------------------------------------------------

const Util::CVector AXES[6] = {Util::CVector(1.f, 0.f, 0.f), Util::CVector(-1.f, 0.f, 0.f),
                               Util::CVector(0.f, 1.f, 0.f), Util::CVector(0.f, -1.f, 0.f),
                               Util::CVector(0.f, 0.f, 1.f), Util::CVector(0.f, 0.f, -1.f)};

// Estimates the light at the centre of each cell from rays over the whole sphere, as the
// irradiance on six imagined surfaces that face along the axes. It reads the radiosity, so it has
// to run after the last updateRadiosityAll().
CLightGrid bakeGrid(const CBakeScene& scene, CFlatScene& flat, const CBakeOptions& options,
                    std::atomic<uint64_t>& rays)
{
    CLightGrid grid;
    grid.gridSize = scene.gridSize;
    grid.min = scene.gridMin;
    grid.max = scene.gridMax;
    const uint32_t n = scene.gridSize;
    // A size of 0 returns a grid without colours and casts no rays.
    if (n == 0)
        return grid;
    const size_t cells = size_t(n) * n * n;
    const uint32_t k = std::max(1u, options.quality.gridRays);
    uint32_t rows, columns;
    strata(k, rows, columns);
    // E per cell and slot (slot s stores E(-AXES[s]), read by a normal along AXES[s]'s opposite).
    std::vector<Util::CVector> e(cells * 6);
    // Bytes and not std::vector<bool>, whose packed bits would make threads that write
    // neighbouring cells interfere.
    std::vector<uint8_t> valid(cells, 1);
    const Util::CVector size = grid.max - grid.min;
    CProgress progress(options, "grid", cells);
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, cells),
        [&](const tbb::blocked_range<size_t>& range)
        {
            uint64_t cast = 0; // added to the shared count once per range
            for (size_t cell = range.begin(); cell != range.end(); ++cell)
            {
                // x runs fastest, then y, then z: with n = 4, cell 27 is x = 3, y = 2, z = 1, and
                // 3 + 4 * 2 + 16 * 1 is 27 again.
                const uint32_t x = uint32_t(cell % n), y = uint32_t((cell / n) % n),
                               z = uint32_t(cell / (size_t(n) * n));
                const Util::CVector centre =
                    grid.min +
                    Util::CVector((x + 0.5f) * size.x / n, (y + 0.5f) * size.y / n, (z + 0.5f) * size.z / n);
                Util::CVector irradiance[6];
                uint32_t backFaces = 0;
                // The top value keeps the cells' random numbers apart from those of the texels,
                // whose items carry a part number there.
                const uint64_t item = (uint64_t(0xFFFFFu) << 40) ^ cell;
                const uint32_t itemH = itemHash(options.seed, item);
                for (uint32_t s = 0; s < k; ++s)
                {
                    float u1, u2;
                    stratum(itemH, s, rows, columns, u1, u2);
                    // Unlike in the gathers, the height runs from 1 down to -1, which spreads the
                    // directions evenly over the whole sphere.
                    const float wz = 1.f - 2.f * u1, r = std::sqrt(std::max(0.f, 1.f - wz * wz)),
                                phi = 2.f * PI * u2;
                    const Util::CVector w(r * std::cos(phi), wz, r * std::sin(phi));
                    bool back = false;
                    float distance = 0.f;
                    const Util::CVector j = radianceAlong(scene, flat, centre, w, back, distance);
                    backFaces += back;
                    // Uniform sphere: pdf 1 / 4 pi, radiance J / pi.
                    for (int a = 0; a < 6; ++a)
                        irradiance[a] += j * (4.f / k * std::max(0.f, Util::dot(AXES[a], w)));
                }
                cast += k;
                for (const CBakeEmitter& emitter : scene.emitters)
                {
                    // Light straight from the other emitters is left out, as it is in the light
                    // maps; their bounced light has already come in with the rays.
                    if (emitter.use != CBakeEmitter::BAKE_DIRECT)
                        continue;
                    // emitterLight() lifts its origin by epsilon along the normal. Starting that
                    // much behind the centre makes the shadow ray leave from the centre itself.
                    for (int a = 0; a < 6; ++a)
                    {
                        Util::CVector l, c;
                        // The cell has no surface: test each axis as a normal.
                        if (emitterLight(flat, emitter, centre - AXES[a] * flat.epsilon, AXES[a], l, c, cast))
                            irradiance[a] += c * Util::dot(AXES[a], l);
                    }
                }
                // The axes are listed in opposite pairs, so flipping the lowest bit of the slot
                // gives the opposite one: slot 2 (+Y) takes entry 3 (-Y).
                for (int slot = 0; slot < 6; ++slot)
                    e[cell * 6 + slot] = irradiance[slot ^ 1]; // slot +X stores E(-X)
                // A cell is dropped when more than half of its rays meet back faces: with 64 rays,
                // from 33 on.
                valid[cell] = backFaces * 2 <= k;
            }
            rays += cast;
            progress.add(range.size());
        });
    // Cells inside geometry take the mean of their valid neighbours.
    std::vector<Util::CVector> fixed = e;
    // Reads from e and valid, which the loop leaves unchanged, and writes to fixed. A repaired
    // cell therefore does not feed its neighbours, and the order of the cells does not matter.
    for (size_t cell = 0; cell < cells; ++cell)
    {
        if (valid[cell])
            continue;
        const int x = int(cell % n), y = int((cell / n) % n), z = int(cell / (size_t(n) * n));
        Util::CVector sum[6];
        int count = 0;
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                {
                    const int nx = x + dx, ny = y + dy, nz = z + dz;
                    if ((dx | dy | dz) == 0 || nx < 0 || ny < 0 || nz < 0 || nx >= int(n) || ny >= int(n) ||
                        nz >= int(n))
                        continue;
                    const size_t other = size_t(nx) + n * (size_t(ny) + n * size_t(nz));
                    if (!valid[other])
                        continue;
                    for (int s = 0; s < 6; ++s)
                        sum[s] += e[other * 6 + s];
                    ++count;
                }
        // A cell whose neighbours are all inside geometry as well, or outside the grid, becomes
        // black.
        for (int s = 0; s < 6; ++s)
            fixed[cell * 6 + s] = count > 0 ? sum[s] * (1.f / count) : Util::CVector();
    }
    // The largest channel in the grid becomes the common scale, so the bytes use their full range.
    // With f = 2.5, a value of 1.25 is stored as 128, and the reader multiplies by factor to get
    // it back. An all-dark grid uses 1, since dividing by 0 would follow otherwise.
    float f = 0.f;
    for (const Util::CVector& v : fixed)
        f = std::max({f, v.x, v.y, v.z});
    if (!(f > 0.f))
        f = 1.f;
    grid.factor = Util::CVector(f, f, f);
    grid.colours.resize(cells * 6 * 4);
    for (size_t i = 0; i < cells * 6; ++i)
    {
        grid.colours[i * 4] = toByte(fixed[i].z / f);
        grid.colours[i * 4 + 1] = toByte(fixed[i].y / f);
        grid.colours[i * 4 + 2] = toByte(fixed[i].x / f);
        grid.colours[i * 4 + 3] = 255;
    }
    return grid;
}
} // namespace

// The order of the phases matters: each gather needs an up-to-date J, the maps need the last
// gather and the marks for texels inside geometry, and the grid needs the final J. Bad input
// throws std::invalid_argument before any work is done.
CBakeResult bake(const CBakeScene& scene, const CBakeOptions& options)
{
    const auto start = std::chrono::steady_clock::now();
    checkInput(scene);
    // hardware_concurrency() may return 0 when the number is unknown, hence the floor of 1.
    const size_t threads =
        options.threads > 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    // The limit holds as long as this object lives, here until the function returns, so it also
    // covers the loops inside the functions called below.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    std::atomic<uint64_t> rays{0};

    CFlatScene flat = flatten(scene);
    prepare(scene, flat);
    CBakeResult result;
    result.statistics.setupSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    directLight(scene, flat, options, rays);
    updateRadiosityAll(flat);
    const uint32_t bounces = options.quality.bounces;
    // The first round also looks for texels inside geometry. Its own rays still read J from such
    // texels; from the next update on, their values are replaced from valid neighbours.
    for (uint32_t g = 0; g < bounces; ++g)
    {
        // Every part gathers from the previous round's J, then all are updated.
        gather(scene, flat, g, options, g == 0, rays);
        updateRadiosityAll(flat);
    }
    if (bounces == 0)
    {
        // The light gathered is dropped, so the parts' order does not matter.
        findInvalid(scene, flat, options, rays);
        updateRadiosityAll(flat);
    }
    result.parts.resize(flat.parts.size());
    // store() only reads the shared scene, and each part writes its own slot of the result, so the
    // parts can be stored in parallel.
    tbb::parallel_for(size_t(0), flat.parts.size(),
                      [&](size_t p) { result.parts[p] = store(flat, flat.parts[p], options); });
    for (const CPartBake& part : flat.parts)
        for (const CTexel& texel : part.texels)
        {
            result.statistics.texels += texel.covered;
            result.statistics.invalidTexels += texel.covered && texel.invalid;
        }
    result.grid = bakeGrid(scene, flat, options, rays);
    result.statistics.rays = rays;
    // Measured from the same start as the setup time, so it includes the setup.
    result.statistics.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

// Times the bare ray casting over directions like those of a bake. Setup is the same as in bake(),
// but no light is computed and nothing is read at the hits.
CRayLoopTiming timePlainRayLoop(const CBakeScene& scene, const CBakeOptions& options)
{
    checkInput(scene);
    const size_t threads =
        options.threads > 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    CFlatScene flat = flatten(scene);
    prepare(scene, flat);
    const uint32_t m = std::max(1u, options.quality.gatherRays);
    uint32_t rows, columns;
    strata(m, rows, columns);
    // All the rays are made and stored beforehand, so that the timed loop holds no sampling or
    // trigonometry.
    std::vector<Util::CVector> origins, directions;
    for (uint32_t p = 0; p < flat.parts.size(); ++p)
    {
        CPartBake& part = flat.parts[p];
        for (size_t i = 0; i < part.texels.size(); ++i)
        {
            const CTexel& texel = part.texels[i];
            if (!texel.covered)
                continue;
            const Util::CVector b = Util::cross(texel.n, texel.t);
            // The same number as bounce 0 has in gather(), so with the same seed these are the
            // rays of a bake's first round.
            const uint64_t item = (uint64_t(p) << 40) ^ i;
            const uint32_t itemH = itemHash(options.seed, item);
            for (uint32_t s = 0; s < m; ++s)
            {
                float u1, u2;
                stratum(itemH, s, rows, columns, u1, u2);
                const float z = u1, r = std::sqrt(std::max(0.f, 1.f - z * z)), phi = 2.f * PI * u2;
                origins.push_back(texel.p + texel.n * flat.epsilon);
                directions.push_back(texel.t * (r * std::cos(phi)) + b * (r * std::sin(phi)) + texel.n * z);
            }
        }
    }
    std::atomic<uint64_t> hits{0};
    // The clock starts after the scene and the rays are ready, so the time is that of the loop
    // alone.
    const auto start = std::chrono::steady_clock::now();
    tbb::parallel_for(tbb::blocked_range<size_t>(0, origins.size(), 1024),
                      [&](const tbb::blocked_range<size_t>& range)
                      {
                          // Hits are counted in a local and added once per range, which keeps the
                          // threads from contending for the shared counter on each ray.
                          uint64_t n = 0;
                          for (size_t i = range.begin(); i != range.end(); ++i)
                              n += flat.caster->intersect(origins[i], directions[i]).hit;
                          hits += n;
                      });
    CRayLoopTiming timing;
    timing.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    timing.rays = origins.size();
    return timing;
}
} // namespace Content
