// Software skinning and the debug draws of meshes.
//
// Hot path: skinVertices runs once per skinned instance and frame on the
// processor path; it allocates nothing beyond the caller's position list.
#include "engine/mesh.h"

#include "driver3d/driver.h"
#include "driver3d/state_block.h"
#include "driver3d/vertex_buffer.h"
#include "engine/instance.h"
#include "engine/scene_render_context.h"
#include "util/matrix3.h"
#include "util/matrix34.h"
#include "util/rgba.h"

#include <cmath>
#include <cstring>

namespace Engine
{
namespace
{
// Row-major 3x3 times a column vector (the matrices' own convention).
inline void mulAdd(const float* m, const float* v, float w, float* sum)
{
    // Adds to sum instead of replacing it, so the caller zeroes sum before the first bone. Under
    // the identity with weight 0.25 the vector (1, 2, 3) adds (0.25, 0.5, 0.75).
    sum[0] += w * (m[0] * v[0] + m[1] * v[1] + m[2] * v[2]);
    sum[1] += w * (m[3] * v[0] + m[4] * v[1] + m[5] * v[2]);
    sum[2] += w * (m[6] * v[0] + m[7] * v[1] + m[8] * v[2]);
}

// Unit length, or written unchanged (zero) when the sum has no length.
inline void storeNormalised(const float* sum, float* to)
{
    // A sum of (3, 0, 4) has len2 25 and becomes (0.6, 0, 0.8). Testing len2 first keeps zero out
    // of the division; a NaN sum fails the test too and is copied as it is.
    const float len2 = sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2];
    if (len2 > 0.f)
    {
        const float inv = 1.f / std::sqrt(len2);
        to[0] = sum[0] * inv;
        to[1] = sum[1] * inv;
        to[2] = sum[2] * inv;
    }
    else
        std::memcpy(to, sum, 3 * sizeof(float));
}

const float IdentityRows[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
const float ZeroVector[3] = {0, 0, 0};
} // namespace

// Copies the whole vertex block to out, then overwrites position, normal and tangent with weighted
// sums over the bones of the vertex's group. The buffer out needs room for vertices.size() bytes
// and must not overlap the mesh's own data, which stays the source throughout. A group may name at
// most four bones, the size of the local arrays. Weights are not rescaled, so a vertex's weights
// have to sum to 1 for its position to keep its scale.
void CMesh::skinVertices(void* out, const std::vector<Util::CObsPtr<CInstance>>& bones,
                         std::vector<Util::CVector>* positionsOut)
{
    uint8_t* const to = static_cast<uint8_t*>(out);
    if (!vertices.empty())
        std::memcpy(to, vertices.data(), vertices.size());
    const int positionOffset = Driver3D::getComponentOffset(Driver3D::VC_POSITION, vertexFormat);
    const int normalOffset = Driver3D::getComponentOffset(Driver3D::VC_NORMAL, vertexFormat);
    int tangentOffset = Driver3D::getComponentOffset(Driver3D::VC_TEXCOORD0, vertexFormat);
    // The first texture coordinate set serves as the tangent only when it has at least three
    // components. A smaller set stays as copied, since writing three floats would run past its
    // end.
    if (tangentOffset >= 0 && Driver3D::getTexCoordDim(0, vertexFormat) < 3)
        tangentOffset = -1;

    // The counter runs on across the groups, which therefore cover consecutive vertices: groups of
    // 100 and 50 take 0 to 99 and 100 to 149. Vertices after the last group keep their copied
    // values.
    uint32_t v = 0;
    for (const CBoneGroup& group : boneGroups)
    {
        // The group's bone transforms; a bone that is gone is the identity.
        const float* rot[4];
        const float* trans[4];
        const float* nrm[4];
        for (uint32_t b = 0; b < group.boneCount; ++b)
        {
            CInstance* bone = group.bones[b] < bones.size() ? bones[group.bones[b]].get() : nullptr;
            if (bone)
            {
                const Util::CMatrix34& s = bone->getWorldObjectMatrix();
                rot[b] = s.m.m;
                trans[b] = &s.t.x;
                // Normals get a matrix of their own, since under a non-uniform scale the one for
                // positions would tilt them off the surface.
                nrm[b] = bone->getNormalMatrix().m;
            }
            else
            {
                rot[b] = IdentityRows;
                trans[b] = ZeroVector;
                nrm[b] = IdentityRows;
            }
        }
        const float* weight = group.weights.data();
        const uint32_t runEnd = v + group.getNumVertices();
        for (; v < runEnd; ++v)
        {
            const uint8_t* src = vertices.data() + size_t(v) * stride;
            uint8_t* dst = to + size_t(v) * stride;
            float p[3] = {0, 0, 0}, n[3] = {0, 0, 0}, t[3] = {0, 0, 0};
            const float* sp =
                positionOffset >= 0 ? reinterpret_cast<const float*>(src + positionOffset) : nullptr;
            const float* sn =
                normalOffset >= 0 ? reinterpret_cast<const float*>(src + normalOffset) : nullptr;
            const float* st =
                tangentOffset >= 0 ? reinterpret_cast<const float*>(src + tangentOffset) : nullptr;
            for (uint32_t b = 0; b < group.boneCount; ++b)
            {
                // Weights lie vertex by vertex, boneCount in a row. The pointer advances even when
                // a component is absent, so it stays in step with the vertices.
                const float w = *weight++;
                if (sp)
                {
                    mulAdd(rot[b], sp, w, p);
                    // Only positions take the translation; normals and tangents are directions.
                    p[0] += w * trans[b][0];
                    p[1] += w * trans[b][1];
                    p[2] += w * trans[b][2];
                }
                if (sn)
                    mulAdd(nrm[b], sn, w, n);
                if (st)
                    mulAdd(rot[b], st, w, t);
            }
            if (sp)
                std::memcpy(dst + positionOffset, p, sizeof p);
            if (sn)
                storeNormalised(n, reinterpret_cast<float*>(dst + normalOffset));
            if (st)
                storeNormalised(t, reinterpret_cast<float*>(dst + tangentOffset));
        }
    }

    if (positionsOut)
    {
        // Filled from the finished output, so it holds the skinned positions. Without a position
        // component the list still gets vertexCount entries, but nothing is copied into them.
        positionsOut->resize(vertexCount);
        if (positionOffset >= 0)
            for (uint32_t i = 0; i < vertexCount; ++i)
                std::memcpy(&(*positionsOut)[i], to + size_t(i) * stride + positionOffset, 3 * sizeof(float));
    }
}

// Draws the mesh as wireframe in one flat colour. Selecting the texture factor alone leaves
// texture and vertex colour out, and with the depth test off hidden edges show as well.
void CMesh::debugDraw(CSceneRenderContext* ctx, Driver3D::CDynamicVertexRange* range)
{
    Driver3D::IDriver* driver = ctx->driver;
    driver->setVertexShader(nullptr);
    Driver3D::CStateBlock block;
    block.setFillMode(Driver3D::FILL_WIREFRAME);
    block.setColorStage(0, Driver3D::TA_TFACTOR, Driver3D::TA_TFACTOR, Driver3D::TOP_SELECTARG1);
    block.enableDepthTest(false);
    block.setTextureFactor(Util::CRGBA::fromUint32(0xFFFF0000));
    driver->setStateBlock(block);
    drawGeometry(ctx, range);
}

// Draws one line per vertex along its tangent (which 0), normal (1) or binormal (2). It works from
// the stored vertices, which for a skinned mesh are not the posed ones, so those meshes are left
// out. The line buffer is built for this call and deleted at its end.
void CMesh::debugDrawVectors(CSceneRenderContext* ctx, float length, int which)
{
    if (skinned || vertexCount == 0)
        return;
    static const Util::CRGBA Colours[3][2] = {
        {Util::CRGBA(0, 0, 255, 255), Util::CRGBA(0, 255, 0, 255)},         // tangent: B 255 -> G 255
        {Util::CRGBA(127, 127, 127, 255), Util::CRGBA(255, 255, 255, 255)}, // normal: grey -> white
        {Util::CRGBA(255, 0, 0, 255), Util::CRGBA(255, 0, 255, 255)},       // binormal: R 255 -> R, B 255
    };
    const int positionOffset = Driver3D::getComponentOffset(Driver3D::VC_POSITION, vertexFormat);
    const int normalOffset = Driver3D::getComponentOffset(Driver3D::VC_NORMAL, vertexFormat);
    const int tangentOffset = Driver3D::getComponentOffset(Driver3D::VC_TEXCOORD0, vertexFormat);
    if (positionOffset < 0 || which < 0 || which > 2)
        return;
    // The binormal is derived from both other vectors, so which 2 needs both components, while 0
    // needs only the tangent and 1 only the normal.
    if ((which != 0 && normalOffset < 0) || (which != 1 && tangentOffset < 0))
        return;
    if (which != 1 && Driver3D::getTexCoordDim(0, vertexFormat) < 3)
        return;

    Driver3D::IDriver* driver = ctx->driver;
    const uint32_t lineFormat = Driver3D::VF_POSITION | Driver3D::VF_DIFFUSE; // 0x21
    Driver3D::IVertexBuffer* lines =
        driver->createVertexBuffer(lineFormat, vertexCount * 2, Driver3D::BUFFER_MANAGED);
    if (!lines)
        return;
    struct CLineVertex
    {
        Util::CVector p;
        Util::CRGBA c;
    };
    // The struct is written straight into the buffer, so its 12 + 4 bytes must match lineFormat.
    static_assert(sizeof(CLineVertex) == 16, "position and diffuse");
    if (CLineVertex* to = static_cast<CLineVertex*>(lines->lockRange(0)))
    {
        for (uint32_t i = 0; i < vertexCount; ++i)
        {
            const uint8_t* src = vertices.data() + size_t(i) * stride;
            Util::CVector p, n, t;
            std::memcpy(&p, src + positionOffset, 12);
            if (normalOffset >= 0)
                std::memcpy(&n, src + normalOffset, 12);
            if (tangentOffset >= 0 && Driver3D::getTexCoordDim(0, vertexFormat) >= 3)
                std::memcpy(&t, src + tangentOffset, 12);
            // For n (0, 0, 1) and t (1, 0, 0) the binormal is (0, 1, 0); swapping the operands
            // would turn the line round.
            const Util::CVector dir = which == 0 ? t : which == 1 ? n : Util::cross(n, t);
            to[2 * i] = CLineVertex{p, Colours[which][0]};
            // The direction is not normalised here, so a stored vector of length 2 gives a line of
            // 2 * length.
            to[2 * i + 1] = CLineVertex{p + dir * length, Colours[which][1]};
        }
    }
    lines->unlock();

    Driver3D::CStateBlock block;
    block.setFillMode(Driver3D::FILL_WIREFRAME);
    block.setColorStage(0, Driver3D::TA_DIFFUSE, Driver3D::TA_DIFFUSE, Driver3D::TOP_SELECTARG1);
    driver->setStateBlock(block);
    driver->setVertexShader(nullptr);
    driver->setVertexBuffer(lines);
    driver->drawLineList(0, vertexCount);
    delete lines;
}
} // namespace Engine
