/*
 * Places a particle system in the scene and advances and draws it from the scene's update. The
 * instance owns its system, which comes from the caller, from the model's shape on a restart, or
 * from a built-in default, so there is one to run even without an effect file. The particle
 * library has y and z exchanged, so matrices pass through toFXMatrix on the way in and boxes are
 * swapped back on the way out. A new system or a changed world matrix must be followed by
 * setSystemMatrix.
 */
#include "engine/fx_instance.h"

#include "driver3d/driver.h"
#include "driver3d/texture_2d_file.h"
#include "engine/camera.h"
#include "engine/fx_model.h"
#include "engine/scene_render_context.h"
#include "fxlib/particle_system.h"
#include "fxlib/particle_system_shape.h"
#include "fxlib/ps_emitter_kinds.h"
#include "fxlib/ps_face_look_at.h"
#include "fxlib/ps_force.h"
#include "fxlib/ps_located.h"
#include "util/stream.h"

#include <utility>

namespace Engine
{
namespace
{
// Version 2 added the start time; older streams leave that field as it was.
constexpr int Version = 2;
} // namespace

// A fountain of balls: one emitter at the origin sends out balls that live for 1 unit of time,
// with room for 50 at once. Gravity is bound to the emitter's located but targets the balls.
FXLIB::CParticleSystem* CFXInstance::buildDefaultEffect()
{
    auto* system = new FXLIB::CParticleSystem;
    auto* emitting = new FXLIB::CPSLocated;
    system->attach(emitting);
    auto* emitter = new FXLIB::CPSEmitterOmni;
    emitting->bind(emitter);
    auto* balls = new FXLIB::CPSLocated;
    system->attach(balls);
    auto* quads =
        new FXLIB::CPSFaceLookAt(new Driver3D::CTexture2DFile("ball.tga", Driver3D::CTexture2DFile::RGBA));
    balls->bind(quads);
    balls->setInitialLife(1.f);
    balls->resize(50);
    quads->setSize(1.f);
    emitter->setEmittedType(balls);
    emitter->setEmitSpeed(10.f);
    auto* gravity = new FXLIB::CPSGravity(20.f);
    emitting->bind(gravity);
    gravity->addTarget(balls);
    emitting->newElement(Util::CVector(0.f, 0.f, 0.f), Util::CVector(0.f, 0.f, 0.f), nullptr, 0, 0, false);
    return system;
}

// Takes ownership of system and deletes it in the destructor; null selects the default effect.
CFXInstance::CFXInstance(IModel* model, FXLIB::CParticleSystem* system)
    : CInstance(model), m_system(system ? system : buildDefaultEffect())
{
    setMatrix(Util::CMatrix34::Identity);
    m_system->setSystemMatrix(&m_systemMatrix);
}

CFXInstance::~CFXInstance()
{
    delete m_system;
    m_system = nullptr;
}

CParticleSystemShape* CFXInstance::getShape() const
{
    auto* fx = dynamic_cast<CFX*>(model.get());
    return fx ? fx->getShape() : nullptr;
}

void CFXInstance::restartSystem()
{
    delete m_system;
    m_system = nullptr;
    CParticleSystemShape* shape = getShape();
    FXLIB::CParticleSystem* fresh = shape ? shape->createSystem() : nullptr;
    m_system = fresh ? fresh : buildDefaultEffect();
    // The fresh system has not been given a matrix yet; this call hands it over.
    updateWorldMatrix();
}

void CFXInstance::serial(Util::IMStream& stream)
{
    stream.serialTag(Tag);
    const int version = stream.serialVersion(Version);
    CInstance::serial(stream);
    if (stream.isReading())
    {
        // The base class has just read a new worldMatrix, so the matrix derived from it must be
        // rebuilt.
        m_systemMatrix = toFXMatrix(worldMatrix);
        m_system->setSystemMatrix(&m_systemMatrix);
    }
    if (version >= 2)
        stream.serial(m_startTime);
}

void CFXInstance::computeWorldBBox(Util::CAABBox& box)
{
    Util::CAABBox local;
    m_system->getBBox(local);
    box = local.transformed(m_systemMatrix);
    // The transformed box is in the library's axes. Exchanging y and z in both corners keeps min
    // and max paired on every axis.
    std::swap(box.min.y, box.min.z);
    std::swap(box.max.y, box.max.z);
}

void CFXInstance::update(CSceneRenderContext* ctx)
{
    if (double(m_startTime) > ctx->sceneDate)
    {
        // Reached after running if the scene date moves back before the start time. The system is
        // rebuilt once, and clearing the flag prevents a rebuild on each later update while
        // waiting.
        if (m_running)
        {
            m_running = false;
            restartSystem();
        }
        return;
    }
    Driver3D::IDriver* driver = ctx->driver;
    if (!driver)
        return; // nothing can be drawn, and the frame count comes from the device
    m_running = true;
    m_lastSceneDate = ctx->sceneDate;
    m_system->setFlagsC(FXLIB::CParticleSystem::MatrixJump, false);
    m_system->setDriver(driver);
    m_system->setViewMatrix(ctx->camera ? toFXMatrix(ctx->camera->getInvWorldMatrix())
                                        : Util::CMatrix34::Identity);

    CParticleSystemShape* shape = getShape();
    const float elapsed = float(ctx->frameDelta);
    const uint64_t frame = driver->getFrameCount();
    // Several updates can fall within one device frame. The simulation pass runs for the first of
    // them, while pass 2 below runs for each, with the view matrix set above.
    if (frame != m_lastSteppedFrame)
    {
        m_system->step(0, elapsed, shape);
        m_lastSteppedFrame = frame;
    }
    boxDirty = 1;
    m_system->step(2, elapsed, shape);
    driver->setVertexShader(nullptr);
}

void CFXInstance::updateWorldMatrix()
{
    // Must come first: it brings worldMatrix up to date for the conversion below.
    CInstance::updateWorldMatrix();
    m_systemMatrix = toFXMatrix(worldMatrix);
    m_system->setSystemMatrix(&m_systemMatrix);
}

// Advances the system without a driver or drawing. The frame mark is left alone, so an update in
// the same frame can still step the system.
void CFXInstance::simulate(float elapsed)
{
    if (elapsed > 0.f)
        m_system->step(0, elapsed, getShape());
}

float CFXInstance::getTimeThreshold() const
{
    return m_system->getTimeThreshold();
}
} // namespace Engine
