/*
 * Runs a metaball system that makes and moves its own balls. Its polygonise rebuilds them if their
 * number differs from ballCount, places them for currentTime and then lets the base class sample
 * them, so the field sees the new positions. The balls hang below the system as children, while
 * motions keeps a pointer to each with the constants of its path.
 */
#include "engine/metaball.h"
#include "engine/metaball_system.h"
#include "engine/scene.h"
#include "util/rand15.h"
#include "util/stream.h"

#include <cmath>
#include <string>

namespace Engine
{
namespace
{
const double TwoPi = 6.283185307179586;

// The next draw of the 15-bit generator in [0, 1].
float draw()
{
    return float(Util::rand15()) / 32767.f;
}

float lerp(const float range[2], float q)
{
    return (1.f - q) * range[0] + q * range[1];
}
} // namespace

void CMetaballSystemAuto::serial(Util::IMStream& stream)
{
    // Everything is read before anything is kept.
    CSingleMaterialInstance::serial(stream);
    Util::CAABBox box = bounds;
    int32_t n = gridSize;
    serialGrid(stream, box, n);
    stream.serialVersion(1);
    stream.serialVersion(0);
    int32_t count = ballCount;
    uint32_t readSeed = seed;
    float radii[2] = {radiusRange[0], radiusRange[1]};
    float frequencies[2] = {frequencyRange[0], frequencyRange[1]};
    float amplitudes[2] = {amplitudeRange[0], amplitudeRange[1]};
    stream.serial(count);
    stream.serial(readSeed);
    stream.serial(radii[0]), stream.serial(radii[1]);
    stream.serial(frequencies[0]), stream.serial(frequencies[1]);
    stream.serial(amplitudes[0]), stream.serial(amplitudes[1]);
    if (stream.isWriting())
        return;
    // No grid or motion setting has been assigned yet, so a refused count leaves them as they
    // were.
    if (count < 0 || count > MaxBallCount)
        throw Util::EStreamFormat("Metaball system " + describe() + ": ball count " + std::to_string(count) +
                                  " outside [0, 1024]");
    setGrid(box, n);
    ballCount = count;
    seed = readSeed;
    radiusRange[0] = radii[0], radiusRange[1] = radii[1];
    frequencyRange[0] = frequencies[0], frequencyRange[1] = frequencies[1];
    amplitudeRange[0] = amplitudes[0], amplitudeRange[1] = amplitudes[1];
}

void CMetaballSystemAuto::polygonise(Driver3D::IDriver* driver)
{
    // Without a scene motions stays empty, so a non-zero count tries again on the next call.
    if (motions.size() != size_t(ballCount))
        rebuildBalls();
    moveBalls();
    CMetaballSystem::polygonise(driver);
}

void CMetaballSystemAuto::rebuildBalls()
{
    for (CBallMotion& motion : motions)
        if (CMetaball* ball = motion.ball.get())
        {
            if (ball->scene)
                ball->scene->removeInstance(ball);
        }
    motions.clear();
    // The balls live in the scene, which owns them: without one there is
    // nowhere to put them.
    if (!scene)
        return;
    // Restarting from seed repeats the same ten draws per ball and so the same set. Their order is
    // part of the result: adding or swapping a draw changes the balls.
    Util::srand15(seed);
    motions.reserve(size_t(ballCount));
    for (int32_t i = 0; i < ballCount; ++i)
    {
        CMetaball* ball = new CMetaball;
        const float q1 = draw();
        ball->radius = (1.f - q1) * radiusRange[0] + q1 * radiusRange[1];
        scene->addInstance(ball);
        // The base polygonise looks for balls among the children only.
        attachChild(ball);

        CBallMotion motion;
        motion.ball = ball;
        // Named values fix the order of the draws; as constructor arguments they would be
        // evaluated in an unspecified order.
        const float q2 = draw(), q3 = draw(), q4 = draw();
        motion.frequency =
            Util::CVector(lerp(frequencyRange, q4), lerp(frequencyRange, q3), lerp(frequencyRange, q2));
        const float q5 = draw(), q6 = draw(), q7 = draw();
        motion.phase = Util::CVector(float(TwoPi * q6), float(TwoPi * q5), float(TwoPi * q7));
        const float q8 = draw(), q9 = draw(), q10 = draw();
        motion.amplitude =
            Util::CVector(lerp(amplitudeRange, q10), lerp(amplitudeRange, q9), lerp(amplitudeRange, q8));
        motions.push_back(motion);
    }
}

// Swings each ball around the system's origin, with a separate cosine per axis. Positions come
// from absolute time, so no error builds up. Frequency 0.5, phase 0 and amplitude 2 give 2 at time
// 0 and -2 at time 1.
void CMetaballSystemAuto::moveBalls()
{
    const double t = currentTime;
    for (CBallMotion& motion : motions)
    {
        CMetaball* ball = motion.ball.get();
        if (!ball)
            continue;
        const Util::CVector& f = motion.frequency;
        const Util::CVector& p = motion.phase;
        const Util::CVector& a = motion.amplitude;
        Util::CMatrix34 local = Util::CMatrix34::Identity;
        local.t = Util::CVector(float(std::cos(TwoPi * f.x * t + p.x) * a.x),
                                float(std::cos(TwoPi * f.y * t + p.y) * a.y),
                                float(std::cos(TwoPi * f.z * t + p.z) * a.z));
        ball->setMatrix(local);
        // addBall reads the world position, so it has to be current before the field is summed.
        ball->updateWorldMatrix();
    }
}
} // namespace Engine
