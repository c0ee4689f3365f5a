#include "demo_effects.h"

#include "fx_writer.h"
#include "scene_writer.h"

#include "content/image/catalogue.h"
#include "content/image/image_writer.h"
#include "driver3d/texture_2d_file.h"
#include "engine/fx_instance.h"
#include "engine/fx_model.h"
#include "fxlib/particle_system.h"
#include "fxlib/particle_system_shape.h"
#include "fxlib/ps_basis_spinner.h"
#include "fxlib/ps_bin_op_makers.h"
#include "fxlib/ps_color_blender.h"
#include "fxlib/ps_color_makers.h"
#include "fxlib/ps_emitter_kinds.h"
#include "fxlib/ps_face.h"
#include "fxlib/ps_face_look_at.h"
#include "fxlib/ps_float_curve.h"
#include "fxlib/ps_float_makers.h"
#include "fxlib/ps_force.h"
#include "fxlib/ps_force_kinds.h"
#include "fxlib/ps_int_makers.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_memory_makers.h"
#include "fxlib/ps_particle.h"
#include "fxlib/ps_plane_basis_follow_speed.h"
#include "fxlib/ps_ribbon.h"
#include "fxlib/ps_zone_kinds.h"
#include "fxlib/texture_grouped.h"
#include "util/aabbox.h"
#include "util/file_stream.h"
#include "util/rgba.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

namespace fs = std::filesystem;

namespace SceneBuilder
{
namespace
{
using namespace FXLIB;
using Util::CRGBA;
using Util::CVector;

// 2 s of 30 Hz frames: the verify pass's run.
constexpr int VerifyFrames = 60;
constexpr float VerifyFrameTime = 1.f / 30.f;

Driver3D::CTexture2DFile* fileTexture(const std::string& name)
{
    return new Driver3D::CTexture2DFile(name, Driver3D::CTexture2DFile::RGBA);
}

// An immortal group of one particle (added by the caller once every
// bindable of the group is bound, so that their per-particle state exists).
// Groups stay unnamed: a read does not keep the tools' names, and the file
// must write again to the same bytes. `role` only says what the group is.
CPSLocated* immortalGroup(CParticleSystem& system, const char* role)
{
    (void)role;
    auto* group = new CPSLocated;
    system.attach(group);
    group->setImmortal(true);
    group->resize(1);
    return group;
}

CPSLocated* mortalGroup(CParticleSystem& system, const char* role, float life, uint32_t capacity)
{
    (void)role;
    auto* group = new CPSLocated;
    system.attach(group);
    group->setInitialLife(life);
    group->resize(capacity);
    return group;
}

void place(CPSLocated* group, const CVector& position)
{
    group->newElement(position, CVector(), nullptr, 0, 0, false);
}

void emitRegularly(CPSEmitter* emitter, CPSLocated* into, float period, uint32_t count)
{
    emitter->setEmissionType(CPSEmitter::regular);
    emitter->setPeriod(period);
    emitter->setGenerationCount(count);
    emitter->setEmittedType(into);
}

template <class G, class T> G* gradient(std::initializer_list<T> keys, uint32_t stages)
{
    auto* g = new G;
    std::vector<T> values(keys);
    g->getFunctor().setValues(values.data(), uint32_t(values.size()), stages);
    return g;
}

// Sparks at the machine: a cone of additive sparks thrown up, falling under
// gravity and bouncing on the floor 1.5 m below the source, their colour from
// a gradient and their size shrinking through a float blender.
CParticleSystem* buildSparks()
{
    auto* system = new CParticleSystem;
    CPSLocated* source = immortalGroup(*system, "emitter");
    CPSLocated* floor = immortalGroup(*system, "floor");
    CPSLocated* sparks = mortalGroup(*system, "sparks", 1.2f, 256);

    auto* quads = new CPSFaceLookAt(fileTexture("spark.tga"));
    quads->setBlendMode(CPSMaterial::add);
    quads->setColorMaker(gradient<CPSColorGradient, CRGBA>(
        {CRGBA(255, 255, 220, 255), CRGBA(255, 190, 80, 255), CRGBA(200, 60, 10, 255)}, 16));
    quads->setSizeMaker(new CPSFloatBlender(0.12f, 0.04f, 1.f));
    sparks->bind(quads);

    auto* cone = new CPSEmitterConic;
    source->bind(cone);
    cone->setDirection(CVector(0.f, 0.f, 1.f));
    cone->setConeRadius(0.5f);
    cone->setEmitSpeed(4.f);
    emitRegularly(cone, sparks, 0.02f, 2);

    auto* gravity = new CPSGravity(9.8f);
    source->bind(gravity);
    gravity->addTarget(sparks);

    auto* ground = new CPSZonePlane;
    floor->bind(ground);
    ground->addTarget(sparks);
    ground->setCollisionBehaviour(CPSZone::bounce);
    ground->setBounceFactor(0.4f);

    place(source, CVector());
    place(floor, CVector(0.f, 0.f, -1.5f));
    // Stored boxes are written as centre and half size: bounds that are
    // short binary fractions come back exactly, so that the file writes
    // again to the same bytes.
    system->setPrecomputedBBox(Util::CAABBox(CVector(-2.5f, -2.5f, -1.75f), CVector(2.5f, 2.5f, 1.25f)));
    return system;
}

std::vector<std::string> fireFrames()
{
    std::vector<std::string> frames;
    for (int k = 0; k < 8; ++k)
        frames.push_back("fire_" + std::to_string(k) + ".tga");
    return frames;
}

// A torch flame: additive flipbook quads (the 8 fire frames, the frame from
// an integer gradient over the life) rising from a small rectangle, slowed by
// fluid friction and stirred by turbulence; the size follows a float curve and
// the colour an exact blend from white to deep red. The emitter's generation
// count comes from an unsigned gradient over the source's age.
CParticleSystem* buildFire()
{
    auto* system = new CParticleSystem;
    CPSLocated* source = immortalGroup(*system, "torch");
    CPSLocated* flames = mortalGroup(*system, "flames", 0.7f, 128);

    auto* quads = new CPSFaceLookAt;
    quads->setTextureGroup(new CTextureGrouped(fireFrames()));
    const int32_t frameKeys[] = {0, 7};
    quads->setFrameMaker(new CPSIntGradient(frameKeys, 2, 7, 1.f));
    quads->setBlendMode(CPSMaterial::add);
    auto* size = new CPSFloatCurve;
    size->getFunctor().setDefinition({{0.f, 0.22f}, {0.3f, 0.32f}, {1.f, 0.06f}}, 32, true);
    quads->setSizeMaker(size);
    quads->setColorMaker(new CPSColorBlenderExact(CRGBA(255, 240, 200, 255), CRGBA(140, 30, 0, 255), 1.f));
    flames->bind(quads);

    auto* rectangle = new CPSEmitterRectangle;
    source->bind(rectangle);
    rectangle->setDirection(CVector(0.f, 0.f, 1.f));
    rectangle->setEmitSpeed(1.6f);
    emitRegularly(rectangle, flames, 0.03f, 1);
    const uint32_t countKeys[] = {1, 2}; // after the constant count, which drops a maker
    rectangle->setGenerationCountMaker(new CPSUIntGradient(countKeys, 2, 4, 0.5f));

    auto* friction = new CPSFluidFriction;
    source->bind(friction);
    friction->setConstantIntensity(1.5f);
    friction->addTarget(flames);
    auto* turbulence = new CPSTurbul;
    source->bind(turbulence);
    turbulence->addTarget(flames);

    place(source, CVector());
    rectangle->setScale(0, CVector(0.12f, 0.12f, 1.f));
    system->setPrecomputedBBox(Util::CAABBox(CVector(-0.75f, -0.75f, -0.5f), CVector(0.75f, 0.75f, 1.5f)));
    return system;
}

// Smoke over the pit from 2 s on: alpha-blended puffs (two frames, the
// frame from an integer blender over the life) from a small sphere, drifting
// up and about (a light upward push and a brownian force) and parting round
// a sphere above the source; the size grows through a float gradient, the
// colour fades in and out through a colour gradient and the angle turns
// through a float blender.
CParticleSystem* buildSmoke()
{
    auto* system = new CParticleSystem;
    CPSLocated* source = immortalGroup(*system, "pit");
    CPSLocated* obstacle = immortalGroup(*system, "vault");
    CPSLocated* puffs = mortalGroup(*system, "puffs", 4.f, 96);

    auto* quads = new CPSFaceLookAt;
    quads->setTextureGroup(new CTextureGrouped({"smoke.tga", "smoke_1.tga"}));
    quads->setFrameMaker(new CPSIntBlender(0, 2, 1.f));
    quads->setBlendMode(CPSMaterial::alphaBlend);
    quads->setSizeMaker(gradient<CPSFloatGradient, float>({0.35f, 0.9f, 1.5f}, 16));
    quads->setColorMaker(gradient<CPSColorGradient, CRGBA>(
        {CRGBA(150, 145, 140, 0), CRGBA(140, 135, 130, 150), CRGBA(120, 120, 120, 0)}, 16));
    quads->setAngleMaker(new CPSFloatBlender(0.f, 96.f, 1.f));
    puffs->bind(quads);

    auto* sphere = new CPSSphericalEmitter;
    source->bind(sphere);
    sphere->setEmitSpeed(0.4f);
    emitRegularly(sphere, puffs, 0.08f, 1);

    auto* rise = new CPSDirectionnalForce;
    source->bind(rise);
    rise->setDirection(CVector(0.f, 0.f, 1.f));
    rise->setConstantIntensity(0.6f);
    rise->addTarget(puffs);
    auto* brownian = new CPSBrownianForce(1.5f);
    source->bind(brownian);
    brownian->addTarget(puffs);

    auto* vault = new CPSZoneSphere;
    obstacle->bind(vault);
    vault->addTarget(puffs);
    vault->setBounceFactor(0.3f);

    place(source, CVector());
    sphere->setUniformScale(0, 0.3f);
    place(obstacle, CVector(0.f, 0.f, 3.2f));
    vault->setUniformScale(0, 0.7f);
    system->setPrecomputedBBox(Util::CAABBox(CVector(-2.f, -2.f, -0.5f), CVector(2.f, 2.f, 4.5f)));
    return system;
}

// Embers swirling over the pit: additive ribbons behind sparks thrown out
// sideways by a radial emitter, turned by a cylindric vortex, pulled back by
// central gravity and a spring and bent by a magnetic force; each ember keeps
// the size it was born with (float memory of a random blender) and its colour
// is the product of a gradient and a blender.
CParticleSystem* buildEmbers()
{
    auto* system = new CParticleSystem;
    CPSLocated* source = immortalGroup(*system, "core");
    CPSLocated* embers = mortalGroup(*system, "embers", 3.f, 64);

    // Untextured: the colour alone, faded along the tail.
    auto* ribbon = new CPSRibbon;
    ribbon->setBlendMode(CPSMaterial::add);
    const CVector shape[] = {CVector(-1.f, 0.f, 0.f), CVector(1.f, 0.f, 0.f), CVector(0.f, 1.f, 0.f),
                             CVector(0.f, -1.f, 0.f)};
    ribbon->setShape(shape, 4, true);
    ribbon->setTailNbSegs(6);
    ribbon->setSegDuration(0.05f);
    ribbon->setAgeSampling(true);
    auto* size = new CPSFloatMemory;
    auto* randomSize = new CPSFloatBlender(0.06f, 0.14f, 1.f);
    CPSMakerInput random;
    random.kind = CPSMakerInput::RandomInput;
    randomSize->setInput(random);
    size->setSourceMaker(randomSize);
    size->setDefaultValue(0.1f);
    ribbon->setSizeMaker(size);
    auto* colour = new CPSColorBinOp;
    colour->setOperator(Product);
    colour->setOperands(
        gradient<CPSColorGradient, CRGBA>({CRGBA(255, 220, 120, 255), CRGBA(255, 90, 20, 255)}, 16),
        new CPSColorBlender(CRGBA(255, 255, 255, 255), CRGBA(160, 160, 160, 255), 1.f));
    ribbon->setColorMaker(colour);
    embers->bind(ribbon);

    auto* radial = new CPSRadialEmitter;
    source->bind(radial);
    // Tilted towards the viewer of the demo's camera (particle -Y) so that the
    // swirl is not seen edge on.
    const CVector axis(0.f, -0.6f, 0.8f);
    radial->setDirection(axis);
    radial->setEmitSpeed(1.2f);
    emitRegularly(radial, embers, 0.1f, 1);

    auto* vortex = new CPSCylindricVortex;
    source->bind(vortex);
    vortex->setConstantIntensity(2.f);
    vortex->addTarget(embers);
    auto* central = new CPSCentralGravity;
    source->bind(central);
    central->setConstantIntensity(0.8f);
    central->addTarget(embers);
    auto* spring = new CPSSpring;
    source->bind(spring);
    spring->setConstantIntensity(0.6f);
    spring->addTarget(embers);
    auto* magnetic = new CPSMagneticForce;
    source->bind(magnetic);
    magnetic->setDirection(axis);
    magnetic->setConstantIntensity(0.5f);
    magnetic->addTarget(embers);

    place(source, CVector());
    vortex->setNormal(0, axis);
    vortex->setUniformScale(0, 2.f);
    system->setPrecomputedBBox(Util::CAABBox(CVector(-2.5f, -2.5f, -1.f), CVector(2.5f, 2.5f, 2.5f)));
    return system;
}

// Leaves drifting down over the water: oriented faces sent sideways by a
// directional emitter, pushed down and along by a directional force and
// stopped by the water's plane 1.2 m below the source; each leaf's plane
// follows its speed and spins in it (a basis product), and its colour is the
// one it was born with (colour memory of a random blend of greens).
CParticleSystem* buildLeaves()
{
    auto* system = new CParticleSystem;
    CPSLocated* source = immortalGroup(*system, "branch");
    CPSLocated* water = immortalGroup(*system, "water");
    CPSLocated* leaves = mortalGroup(*system, "leaves", 5.f, 64);

    auto* faces = new CPSFace(fileTexture("leaf.tga"));
    faces->setBlendMode(CPSMaterial::alphaBlend);
    faces->setSize(0.3f);
    auto* basis = new CPSPlaneBasisBinOp;
    basis->setOperator(Product);
    auto* spinner = new CPSBasisSpinner;
    spinner->getFunctor().setSpin(CVector(0.f, 0.f, 1.f), 32);
    basis->setOperands(new CPSPlaneBasisFollowSpeed, spinner);
    faces->setPlaneBasisMaker(basis);
    auto* colour = new CPSColorMemory;
    auto* greens = new CPSColorBlender(CRGBA(170, 240, 110, 255), CRGBA(255, 220, 90, 255), 1.f);
    CPSMakerInput random;
    random.kind = CPSMakerInput::RandomInput;
    greens->setInput(random);
    colour->setSourceMaker(greens);
    faces->setColorMaker(colour);
    leaves->bind(faces);

    auto* directional = new CPSEmitterDirectionnal;
    source->bind(directional);
    directional->setDirection(CVector(1.f, 0.3f, 0.f));
    directional->setEmitSpeed(0.6f);
    emitRegularly(directional, leaves, 0.25f, 1);

    auto* drift = new CPSDirectionnalForce;
    source->bind(drift);
    drift->setDirection(CVector(0.3f, 0.f, -1.f));
    drift->setConstantIntensity(0.4f);
    drift->addTarget(leaves);

    auto* surface = new CPSZonePlane;
    water->bind(surface);
    surface->addTarget(leaves);
    surface->setCollisionBehaviour(CPSZone::bounce);
    surface->setBounceFactor(0.f);

    place(source, CVector());
    place(water, CVector(0.f, 0.f, -1.2f));
    system->setPrecomputedBBox(Util::CAABBox(CVector(-1.f, -1.5f, -1.5f), CVector(3.5f, 1.5f, 0.5f)));
    return system;
}

[[noreturn]] void refuse(const std::string& file, const std::string& rule)
{
    throw EBadDescription(file + ": " + rule);
}

bool arraysMatch(const CPSLocated& group)
{
    const uint32_t n = group.getSize();
    return group.getPos().getSize() == n && group.getSpeed().getSize() == n &&
           group.getTime().getSize() == n && group.getTimeIncrement().getSize() == n &&
           group.getInvMass().getSize() == n;
}

// Whether the colour shows in the blend mode: add needs some light, modulate
// something darker than white, alpha blending some alpha.
bool isVisible(const CRGBA& c, int32_t blend)
{
    switch (blend)
    {
    case CPSMaterial::add:
        return c.R || c.G || c.B;
    case CPSMaterial::modulate:
        return c.R < 255 || c.G < 255 || c.B < 255;
    default:
        return c.A != 0;
    }
}

void checkRenderer(const std::string& file, CPSParticle& renderer)
{
    if (renderer.getLOD() != 0)
        refuse(file, "the drawn group's renderer has LOD " + std::to_string(renderer.getLOD()) +
                         " (it must be 0, drawn at every level of detail)");
    auto* material = dynamic_cast<CPSMaterial*>(&renderer);
    const int32_t blend = material ? material->getBlendMode() : CPSMaterial::alphaTest;
    if (blend < CPSMaterial::add || blend > CPSMaterial::alphaBlend)
        refuse(file, "the renderer's blend mode is " + std::to_string(blend) +
                         " (it must be 0, 1 or 2; mode 3 draws only in a pass effect instances never run)");
    if (auto* sized = dynamic_cast<CPSSizedParticle*>(&renderer))
        if (!sized->getSizeMaker() && sized->getSize() == 0.f)
            refuse(file, "the renderer's size is 0");
    if (auto* coloured = dynamic_cast<CPSColoredParticle*>(&renderer))
        if (!coloured->getColorMaker() && !isVisible(coloured->getColor(), blend))
            refuse(file, "the renderer's colour does not show in its blend mode");
    if (auto* ribbon = dynamic_cast<CPSRibbon*>(&renderer))
    {
        if (ribbon->getTailNbSegs() < 2)
            refuse(file, "the ribbon has fewer than 2 segments");
        if (ribbon->getShape().empty())
            refuse(file, "the ribbon's shape is empty");
        if (!ribbon->ageSampling)
            refuse(file, "the ribbon's age sampling is off");
    }
}

// The renderers of a group that draw (the bindables of the particle kind).
std::vector<CPSParticle*> renderersOf(const CPSLocated& group)
{
    std::vector<CPSParticle*> found;
    for (uint32_t b = 0; b < group.getNumBindables(); ++b)
        if (auto* renderer = dynamic_cast<CPSParticle*>(group.getBindable(b)))
            found.push_back(renderer);
    return found;
}

// Judges the makers on the stepped system: some live particle of the drawn
// group has a non-zero size and a visible colour.
void checkDrawnParticles(const std::string& file, CPSLocated& drawn)
{
    if (drawn.getSize() == 0)
        refuse(file, "no live particle in the drawn group after " + std::to_string(VerifyFrames / 30) + " s");
    for (CPSParticle* renderer : renderersOf(drawn))
    {
        auto* material = dynamic_cast<CPSMaterial*>(renderer);
        const int32_t blend = material ? material->getBlendMode() : CPSMaterial::alphaTest;
        if (auto* sized = dynamic_cast<CPSSizedParticle*>(renderer))
            if (CPSAttribMaker<float>* maker = sized->getSizeMaker())
            {
                bool any = false;
                for (uint32_t i = 0; i < drawn.getSize() && !any; ++i)
                    any = maker->valueForParticle(&drawn, i) != 0.f;
                if (!any)
                    refuse(file, "the renderer's size is 0");
            }
        if (auto* coloured = dynamic_cast<CPSColoredParticle*>(renderer))
            if (CPSAttribMaker<CRGBA>* maker = coloured->getColorMaker())
            {
                bool any = false;
                for (uint32_t i = 0; i < drawn.getSize() && !any; ++i)
                    any = isVisible(maker->valueForParticle(&drawn, i), blend);
                if (!any)
                    refuse(file, "the renderer's colour does not show in its blend mode");
            }
    }
}

void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// Read back through the effect model from a scratch file, written again to
// the same bytes, then stepped.
void verifyEffectFile(const std::string& file, const std::vector<uint8_t>& bytes, uint32_t drawnIndex)
{
    Engine::registerFXClasses();
    const fs::path scratch =
        fs::temp_directory_path() / ("scene_builder_" + std::to_string(::getpid()) + "_" + file);
    writeBytes(scratch, bytes);
    const CParticleImageFiles images;
    Util::CSmartPtr<Engine::CFX> model(new Engine::CFX(scratch.string(), file));
    std::unique_ptr<Engine::CInstance> created;
    try
    {
        created.reset(model->createInstance(nullptr));
    }
    catch (...)
    {
        fs::remove(scratch);
        throw;
    }
    fs::remove(scratch);
    auto* instance = dynamic_cast<Engine::CFXInstance*>(created.get());
    if (!model->getShape() || !instance)
        refuse(file, "the effect model cannot read the file");
    if (FxWriter::writeEffect(*instance->getSystem()) != bytes)
        refuse(file, "the file read back does not write again to the same bytes");
    for (int frame = 0; frame < VerifyFrames; ++frame)
        instance->simulate(VerifyFrameTime);
    FXLIB::CParticleSystem* system = instance->getSystem();
    auto* drawn = drawnIndex < system->getNumProcesses()
                      ? dynamic_cast<CPSLocated*>(system->getProcess(drawnIndex))
                      : nullptr;
    if (!drawn)
        refuse(file, "the drawn group is missing after reading");
    checkDrawnParticles(file, *drawn);
}

} // namespace

CParticleImageFiles::CParticleImageFiles()
{
    for (const Content::CImageEntry& entry : Content::imageCatalogue())
    {
        if (entry.kind != Content::EImageKind::Particle)
            continue;
        const fs::path scratch =
            fs::temp_directory_path() / ("scene_builder_" + std::to_string(::getpid()) + "_" + entry.name);
        Content::writeImage(Content::makeImage(entry), scratch.string());
        std::ifstream in(scratch, std::ios::binary);
        m_bytes[entry.name].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        in.close();
        fs::remove(scratch);
    }
    for (const auto& image : m_bytes)
        Util::addMemoryFile(image.first, &image.second);
}

CParticleImageFiles::~CParticleImageFiles()
{
    for (const auto& image : m_bytes)
        Util::addMemoryFile(image.first, nullptr);
}

std::vector<CEffectRecipe> demoEffectRecipes()
{
    return {{"sparks.pfx", buildSparks},
            {"fire.pfx", buildFire},
            {"smoke.pfx", buildSmoke},
            {"embers.pfx", buildEmbers},
            {"leaves.pfx", buildLeaves}};
}

CEffectRecipe demoEffectRecipe(const std::string& file)
{
    for (CEffectRecipe& recipe : demoEffectRecipes())
        if (recipe.file == file)
            return recipe;
    throw EBadDescription("no effect is named \"" + file + "\"");
}

uint32_t checkEffectVisible(const std::string& file, CParticleSystem& system)
{
    if (system.computesBBox())
        refuse(file, "no stored system box (view culling would wait for the first step)");
    Util::CAABBox box;
    system.getBBox(box);
    if (!(box.max.x > box.min.x && box.max.y > box.min.y && box.max.z > box.min.z))
        refuse(file, "the stored system box is empty");
    if (system.hasEmitterEmittingForever())
        refuse(file, "an emitter's emission cycles back to its own group");
    bool anySource = false;
    for (uint32_t p = 0; p < system.getNumProcesses(); ++p)
    {
        auto* group = dynamic_cast<CPSLocated*>(system.getProcess(p));
        if (!group)
            continue;
        if (!arraysMatch(*group))
            refuse(file,
                   "a particle array of group \"" + group->getName() + "\" is not as long as its count");
        anySource = anySource || (group->isImmortal() && group->getSize() > 0);
    }
    if (!anySource)
        refuse(file, "no immortal source group holding a stored particle");
    for (uint32_t p = 0; p < system.getNumProcesses(); ++p)
    {
        auto* group = dynamic_cast<CPSLocated*>(system.getProcess(p));
        if (!group || !group->isImmortal() || group->getSize() == 0)
            continue;
        for (uint32_t b = 0; b < group->getNumBindables(); ++b)
        {
            auto* emitter = dynamic_cast<CPSEmitter*>(group->getBindable(b));
            if (!emitter || emitter->getEmissionType() != CPSEmitter::regular || !emitter->getEmittedType())
                continue;
            const bool periodic = emitter->getPeriodMaker() ? emitter->getPeriodMaker()->getMaxValue() > 0.f
                                                            : emitter->getPeriod() > 0.f;
            if (!periodic)
                continue;
            CPSLocated* drawn = emitter->getEmittedType();
            const std::vector<CPSParticle*> renderers = renderersOf(*drawn);
            if (renderers.empty())
                continue;
            for (CPSParticle* renderer : renderers)
                checkRenderer(file, *renderer);
            for (uint32_t q = 0; q < system.getNumProcesses(); ++q)
                if (system.getProcess(q) == drawn)
                    return q;
        }
    }
    refuse(file, "no emitter of emission type 0 with a period above 0 on a source group feeds a drawn group");
}

std::vector<uint8_t> makeEffectFile(const CEffectRecipe& recipe)
{
    std::unique_ptr<CParticleSystem> system(recipe.build());
    const uint32_t drawn = checkEffectVisible(recipe.file, *system);
    std::vector<uint8_t> bytes = FxWriter::writeEffect(*system);
    verifyEffectFile(recipe.file, bytes, drawn);
    return bytes;
}

CRuntimePart effectsPart(const std::vector<CEffectPlacement>& placements)
{
    CRuntimePart part;
    part.name = EffectsPartName;
    for (const CEffectPlacement& p : placements)
        if (std::find(part.files.begin(), part.files.end(), p.recipe.file) == part.files.end())
            part.files.push_back(p.recipe.file);
    part.add = [placements](CSceneAssembly& assembly)
    {
        uint32_t count = 0;
        for (const CEffectPlacement& p : placements)
        {
            const std::string& file = p.recipe.file;
            if (!assembly.files.count(file))
            {
                assembly.files[file] = makeEffectFile(p.recipe);
                assembly.writer.addModel(new Engine::CFX(file, file), file);
            }
            auto* instance = new Engine::CFXInstance(nullptr, nullptr);
            instance->name = file.substr(0, file.find('.')) + std::to_string(++count);
            instance->setMatrix(Util::CMatrix34(Util::CMatrix34::Identity.m, p.position));
            instance->setStartTime(p.startTime);
            assembly.writer.addInstanceByModel(file, instance);
        }
    };
    return part;
}

void removeEffects(CDemoScene& scene)
{
    scene.runtime.erase(std::remove_if(scene.runtime.begin(), scene.runtime.end(),
                                       [](const CRuntimePart& part) { return part.name == EffectsPartName; }),
                        scene.runtime.end());
}

void addAtriumEffects(CDemoScene& scene)
{
    // The class factory's effect: an instance without a model.
    CRuntimePart part;
    part.name = EffectsPartName;
    part.add = [](CSceneAssembly& assembly)
    {
        auto* instance = new Engine::CFXInstance(nullptr, nullptr);
        instance->name = "fountain";
        instance->setMatrix(Util::CMatrix34(Util::CMatrix34::Identity.m, CVector(0.f, -1.f, 8.f)));
        assembly.writer.addInstance(instance);
    };
    scene.runtime.push_back(std::move(part));
}

void addMachineHallEffects(CDemoScene& scene)
{
    scene.runtime.push_back(effectsPart({{demoEffectRecipe("sparks.pfx"), CVector(1.5f, -0.5f, 2.f), 0.f}}));
}

void addCryptEffects(CDemoScene& scene)
{
    scene.runtime.push_back(
        effectsPart({{demoEffectRecipe("fire.pfx"), CVector(-4.5f, 0.5f, 1.f), 0.f},
                     {demoEffectRecipe("fire.pfx"), CVector(4.5f, 0.5f, 1.f), 0.f},
                     {demoEffectRecipe("smoke.pfx"), CVector(0.f, -1.5f, 3.f), 2.f},
                     {demoEffectRecipe("embers.pfx"), CVector(0.f, -0.8f, 3.f), 0.f},
                     {demoEffectRecipe("leaves.pfx"), CVector(-1.5f, -0.4f, 1.5f), 0.f}}));
}
} // namespace SceneBuilder
