// The effect-file writer: a system built in code is written, read back
// through the header, the shape and a new system, and written again to the
// same bytes.
#include "fx_writer.h"

#include "driver3d/texture_2d_file.h"
#include "fxlib/particle_system.h"
#include "fxlib/particle_system_shape.h"
#include "fxlib/ps_emitter.h"
#include "fxlib/ps_face.h"
#include "fxlib/ps_face_look_at.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_register.h"
#include "fxlib/ps_ribbon.h"
#include "fxlib/texture_grouped.h"
#include "util/class_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Driver3D::CTexture2DFile;
using Util::CVector;

namespace
{
// The registry returns an instance by class name, and the cast checks that it really is a T. An
// unknown name or a wrong type yields null, which is reported with the name but does not stop the
// test, so the caller still receives that null.
template <class T> T* make(const char* name)
{
    T* made = dynamic_cast<T*>(Util::createClassInstance(name));
    EXPECT_TRUE(made) << name;
    return made;
}

// Two groups: camera-facing quads with a file texture and makers, a face with
// a texture group and a bump second stage, a ribbon, an emitter into the
// second group, a force and a zone; the second group draws ribbons.
std::unique_ptr<FXLIB::CParticleSystem> buildSystem()
{
    auto system = std::make_unique<FXLIB::CParticleSystem>();
    auto* first = new FXLIB::CPSLocated;
    auto* second = new FXLIB::CPSLocated;
    system->attach(first);
    system->attach(second);
    // The capacities exceed the three particles created at the end, so a reader that confused
    // capacity with size would fail the check for a size of 3.
    first->resize(8);
    second->resize(16);

    auto* quads = new FXLIB::CPSFaceLookAt(new CTexture2DFile("smoke.tga", CTexture2DFile::RGBA));
    quads->setSizeMaker(make<FXLIB::CPSAttribMaker<float>>("CPSFloatBlender"));
    quads->setColorMaker(make<FXLIB::CPSAttribMaker<Util::CRGBA>>("CPSColorBlender"));
    quads->setAngleMaker(make<FXLIB::CPSAttribMaker<float>>("CPSFloatGradient"));
    quads->motionBlurCoeff = 0.5f;
    first->bind(quads);

    auto* face = new FXLIB::CPSFace;
    face->setTextureGroup(new FXLIB::CTextureGrouped({"spark0.tga", "spark1.tga"}));
    face->setFrameMaker(make<FXLIB::CPSAttribMaker<int32_t>>("CPSIntGradient"));
    face->flags |= FXLIB::CPSMultiTexturedParticle::Enabled;
    face->mode = FXLIB::CPSMultiTexturedParticle::EnvBumpMap;
    // 0.5 has an exact binary form, so the test can compare the value read back with == instead of
    // a tolerance.
    face->bumpFactor = 0.5f;
    face->setTexture2(new CTexture2DFile("ripple.tga", CTexture2DFile::DUDV));
    face->setPlaneBasisMaker(make<FXLIB::CPSAttribMaker<FXLIB::CPlaneBasis>>("CPSBasisSpinner"));
    first->bind(face);

    auto* ribbon = new FXLIB::CPSRibbon;
    ribbon->setTexture(new CTexture2DFile("trail.tga", CTexture2DFile::RGBA));
    first->bind(ribbon);

    auto* emitter = make<FXLIB::CPSEmitter>("CPSEmitterOmni");
    // The emitter is bound to its own group first and then pointed at the other one. This gives
    // the file a reference that crosses from one group to another.
    first->bind(emitter);
    emitter->setEmittedType(second);
    first->bind(make<FXLIB::CPSLocatedBindable>("CPSGravity"));
    first->bind(make<FXLIB::CPSLocatedBindable>("CPSZonePlane"));
    second->bind(new FXLIB::CPSRibbon);

    // Particles come last, once every bindable is in place. They sit at (0,0,1), (1,0,1) and
    // (2,0,1).
    for (int i = 0; i < 3; ++i)
        first->newElement(CVector(float(i), 0, 1), CVector(0, 0, 1), nullptr, 0, 0, false);
    return system;
}
} // namespace

TEST(FxWriter, WrittenReadBackAndWrittenAgainToTheSameBytes)
{
    // Registration has to come before buildSystem, because make looks classes up by name.
    FXLIB::registerClasses();
    std::unique_ptr<FXLIB::CParticleSystem> system = buildSystem();
    const std::vector<uint8_t> bytes = FxWriter::writeEffect(*system);
    // This stops the test on a short result, so that taking the first four bytes below stays
    // within the vector.
    ASSERT_GT(bytes.size(), 28u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "SHAP");

    CParticleSystemShape shape;
    FxWriter::readEffect(bytes, shape);
    // createSystem hands back a raw pointer; the unique_ptr takes it over, so a failed ASSERT
    // further down still frees the system.
    std::unique_ptr<FXLIB::CParticleSystem> read(shape.createSystem());
    ASSERT_TRUE(read);
    ASSERT_EQ(read->getNumProcesses(), 2u);
    // Processes are expected back in the order they were attached, so index 0 is the group that
    // holds the three particles.
    auto* group = dynamic_cast<FXLIB::CPSLocated*>(read->getProcess(0));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->getSize(), 3u);
    // The textures came back as records.
    bool sawGroup = false, sawBump = false, sawRibbonTexture = false;
    // Bindables are looked up by type rather than by position. A flag stays false when its object
    // is absent, so a lost bindable fails the test just as a wrong field does.
    for (uint32_t k = 0; k < group->getNumBindables(); ++k)
    {
        if (auto* f = dynamic_cast<FXLIB::CPSFace*>(group->getBindable(k)))
        {
            sawGroup = f->getTextureGroup() && f->getTextureGroup()->getFileNames().size() == 2;
            // The cast also proves that the second stage came back as a file texture; the null
            // check keeps the name comparison from running on anything else.
            auto* bump = dynamic_cast<CTexture2DFile*>(f->getTexture2());
            sawBump = bump && bump->getFileName() == "ripple.tga" && f->bumpFactor == 0.5f;
        }
        if (auto* r = dynamic_cast<FXLIB::CPSRibbon*>(group->getBindable(k)))
        {
            auto* file = dynamic_cast<CTexture2DFile*>(r->getTexture());
            sawRibbonTexture = file && file->getFileName() == "trail.tga";
        }
    }
    EXPECT_TRUE(sawGroup);
    EXPECT_TRUE(sawBump);
    EXPECT_TRUE(sawRibbonTexture);

    // Comparing the bytes covers what the checks above do not look at, such as the makers, the
    // force, the zone and the emitter's target: a change in any of them that reaches the output
    // shows up here.
    EXPECT_EQ(FxWriter::writeEffect(*read), bytes);
}

TEST(FxWriter, AnotherClassNameIsRefused)
{
    // The tag is followed by little-endian words, the last of them 3, the length of the name "CFX"
    // that ends the data.
    std::vector<uint8_t> bytes = {'S', 'H', 'A', 'P', 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'C', 'F', 'X'};
    CParticleSystemShape shape;
    // Only std::runtime_error or a type derived from it passes; returning normally or throwing
    // something else fails.
    EXPECT_THROW(FxWriter::readEffect(bytes, shape), std::runtime_error);
}
