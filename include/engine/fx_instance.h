// An effect placed in a scene: an instance that owns one running particle
// system and steps it from the scene's instance pass. The animation pass runs
// at most once per device frame (however many views draw the instance); the
// blended draw pass runs on every update. Opaque and alpha-tested renderers
// (pass 1) are never drawn by instances.
//
// The system keeps a pointer to this instance's system matrix (the world
// matrix in particle axes), so the matrix lives as long as the instance.
//
// An instance without a model (made by the class factory) or whose model has
// no shape steps its system with the system's own process order, and runs
// the default effect again when the scene date goes back before its start.
#pragma once

#include "engine/instance.h"
#include "util/matrix34.h"

#include <cstdint>

class CParticleSystemShape;

namespace FXLIB
{
class CParticleSystem;
}

namespace Engine
{
class CFXInstance : public CInstance
{
public:
    static constexpr uint32_t Tag = 0x6678696e; // bytes "nixf"

    // Takes ownership of `system`; with none, builds the default effect (an
    // omni emitter particle at the origin sending up to 50 camera-facing
    // "ball.tga" quads that live one second under gravity 20).
    CFXInstance(IModel* model, FXLIB::CParticleSystem* system);
    // Deletes the system first.
    ~CFXInstance() override;

    std::string getClassName() const override { return "CFXInstance"; }
    // Tag, version 2 (reading accepts 0 to 2), the instance part, then the
    // start time (version 2). Reading rebuilds the system matrix.
    void serial(Util::IMStream& stream) override;

    // The system's box in the system frame, transformed by the system
    // matrix, back in engine axes.
    void computeWorldBBox(Util::CAABBox& box) override;
    bool receivesLight() const override { return false; }
    // Called by the scene's instance pass: steps and draws the system with
    // the context's scene date, frame delta, device and camera.
    void update(CSceneRenderContext* ctx) override;
    void updateWorldMatrix() override;

    // One animation pass of `elapsed` seconds, whatever the frame; nothing
    // for 0 or less.
    void simulate(float elapsed);
    // The system's integration time threshold, in seconds.
    float getTimeThreshold() const;

    FXLIB::CParticleSystem* getSystem() const { return m_system; }
    const Util::CMatrix34& getSystemMatrix() const { return m_systemMatrix; }
    float getStartTime() const { return m_startTime; }
    void setStartTime(float seconds) { m_startTime = seconds; }
    bool isRunning() const { return m_running; }
    double getLastSceneDate() const { return m_lastSceneDate; }

    // The default effect, owned by the caller.
    static FXLIB::CParticleSystem* buildDefaultEffect();

private:
    // The model's shape; null without a model or before its file was read.
    CParticleSystemShape* getShape() const;
    // Replaces the system with a new one from the shape (the default effect
    // without a shape) and places it.
    void restartSystem();

    FXLIB::CParticleSystem* m_system = nullptr;
    Util::CMatrix34 m_systemMatrix = Util::CMatrix34::Identity;
    uint64_t m_lastSteppedFrame = ~uint64_t(0);
    float m_startTime = 0.f;
    double m_lastSceneDate = 0.0;
    bool m_running = false;
};
} // namespace Engine
