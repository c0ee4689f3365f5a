#include "content/bake/ray_caster.h"

#include "huge_page_allocator.h"

#include <embree3/rtcore.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace Content
{
struct CRayCaster::CImpl
{
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    std::string error;
    // The triangles as Embree reads them, shared with it: 3 corners each, one
    // float more at the end for its 16-byte loads.
    CLargeVector<float> vertices;
    CLargeVector<unsigned> indices;

    ~CImpl()
    {
        if (scene)
            rtcReleaseScene(scene);
        if (device)
            rtcReleaseDevice(device);
    }

    void check() const
    {
        if (!error.empty())
            throw std::runtime_error("ray caster: " + error);
    }
};

namespace
{
void onError(void* user, RTCError code, const char* text)
{
    std::string& error = *static_cast<std::string*>(user);
    if (error.empty())
        error = std::string(text ? text : "Embree error") + " (code " + std::to_string(int(code)) + ")";
}
} // namespace

CRayCaster::CRayCaster(const Util::CVector* corners, size_t count) : m_impl(new CImpl)
{
    m_impl->device = rtcNewDevice(nullptr);
    if (!m_impl->device)
        throw std::runtime_error("ray caster: the Embree device could not be made");
    rtcSetDeviceErrorFunction(m_impl->device, onError, &m_impl->error);
    m_impl->scene = rtcNewScene(m_impl->device);
    rtcSetSceneFlags(m_impl->scene, RTC_SCENE_FLAG_ROBUST);
    rtcSetSceneBuildQuality(m_impl->scene, RTC_BUILD_QUALITY_HIGH);
    const size_t triangles = count / 3;
    m_normals.resize(triangles);
    for (size_t t = 0; t < triangles; ++t)
        m_normals[t] = Util::cross(corners[t * 3 + 1] - corners[t * 3], corners[t * 3 + 2] - corners[t * 3]);
    if (triangles > 0)
    {
        RTCGeometry geometry = rtcNewGeometry(m_impl->device, RTC_GEOMETRY_TYPE_TRIANGLE);
        CLargeVector<float>& vertices = m_impl->vertices;
        CLargeVector<unsigned>& indices = m_impl->indices;
        vertices.resize(triangles * 9 + 1);
        indices.resize(triangles * 3);
        for (size_t i = 0; i < triangles * 3; ++i)
        {
            vertices[i * 3] = corners[i].x;
            vertices[i * 3 + 1] = corners[i].y;
            vertices[i * 3 + 2] = corners[i].z;
            indices[i] = unsigned(i);
        }
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, vertices.data(), 0,
                                   sizeof(float) * 3, triangles * 3);
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, indices.data(), 0,
                                   sizeof(unsigned) * 3, triangles);
        m_impl->check();
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(m_impl->scene, geometry);
        rtcReleaseGeometry(geometry);
    }
    rtcCommitScene(m_impl->scene);
    m_impl->check();
}

CRayCaster::~CRayCaster() = default;

namespace
{
// Every input field is set; the hit's other fields are Embree's outputs.
bool castNearest(RTCScene scene, const Util::CVector& origin, const Util::CVector& direction, float tNear,
                 float tFar, CRayHit& hit)
{
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit r;
    r.ray.org_x = origin.x;
    r.ray.org_y = origin.y;
    r.ray.org_z = origin.z;
    r.ray.dir_x = direction.x;
    r.ray.dir_y = direction.y;
    r.ray.dir_z = direction.z;
    r.ray.tnear = tNear;
    r.ray.tfar = tFar;
    r.ray.mask = 0xFFFFFFFFu;
    r.ray.time = 0.f;
    r.ray.id = 0;
    r.ray.flags = 0;
    r.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    r.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene, &context, &r);
    if (r.hit.geomID == RTC_INVALID_GEOMETRY_ID)
        return false;
    hit.hit = true;
    hit.t = r.ray.tfar;
    hit.triangle = r.hit.primID;
    hit.u = r.hit.u;
    hit.v = r.hit.v;
    return true;
}
} // namespace

CRayHit CRayCaster::intersect(const Util::CVector& origin, const Util::CVector& direction, float tNear,
                              float tFar) const
{
    CRayHit hit;
    if (castNearest(m_impl->scene, origin, direction, tNear, tFar, hit))
        hit.backFace = Util::dot(m_normals[hit.triangle], direction) > 0.f;
    return hit;
}

CRayHit CRayCaster::nearest(const Util::CVector& origin, const Util::CVector& direction) const
{
    CRayHit hit;
    castNearest(m_impl->scene, origin, direction, 0.f, 1e30f, hit);
    return hit;
}

bool CRayCaster::occluded(const Util::CVector& origin, const Util::CVector& direction, float tNear,
                          float tFar) const
{
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRay r;
    std::memset(&r, 0, sizeof r);
    r.org_x = origin.x;
    r.org_y = origin.y;
    r.org_z = origin.z;
    r.dir_x = direction.x;
    r.dir_y = direction.y;
    r.dir_z = direction.z;
    r.tnear = tNear;
    r.tfar = tFar;
    r.mask = 0xFFFFFFFFu;
    rtcOccluded1(m_impl->scene, &context, &r);
    // A blocked ray comes back with tfar = -inf.
    return r.tfar < 0.f && r.tfar == -std::numeric_limits<float>::infinity();
}
} // namespace Content
