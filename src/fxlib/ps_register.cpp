/*
 * Connects the particle classes to the class registry and offers single entry points for the
 * device resources they share. registerClasses registers the located, the particles, forces,
 * emitters, zones and attribute makers, and builds the lookup tables. Each factory returns a new
 * default object through its streamable base.
 */
#include "fxlib/ps_register.h"

#include "fxlib/ps_attrib_maker_register.h"
#include "fxlib/ps_emitter_kinds.h"
#include "fxlib/ps_face.h"
#include "fxlib/ps_face_look_at.h"
#include "fxlib/ps_force.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_quad.h"
#include "fxlib/ps_ribbon.h"
#include "fxlib/ps_zone_kinds.h"
#include "fxlib/rotation_tables.h"
#include "util/class_registry.h"

namespace FXLIB
{
namespace
{
Util::IStreamable* createLocated()
{
    return new CPSLocated;
}
Util::IStreamable* createRibbon()
{
    return new CPSRibbon;
}
Util::IStreamable* createFace()
{
    return new CPSFace;
}
Util::IStreamable* createFaceLookAt()
{
    return new CPSFaceLookAt;
}
} // namespace

void registerParticles()
{
    Util::registerClass("CPSRibbon", &createRibbon);
    Util::registerClass("CPSFace", &createFace);
    Util::registerClass("CPSFaceLookAt", &createFaceLookAt);
    // The quad corner table is built along with the particle classes, so calling registerParticles
    // alone also provides it.
    buildQuadCornerTable();
}

void releaseVertexBuffers()
{
    // Quads and ribbons keep separate shared buffers, so both have to be released.
    CPSQuad::releaseVertexBuffers();
    CPSRibbon::releaseCache();
}

void prepareVertexShaders(Driver3D::IDriver* driver)
{
    CPSQuad::registerVertexShaders(driver);
}

void registerClasses()
{
    Util::registerClass("CPSLocated", &createLocated);
    registerParticles();
    registerForces();
    registerEmitters();
    registerZones();
    registerAttribMakers();
    buildRotationTables();
}
} // namespace FXLIB
