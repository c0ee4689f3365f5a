// The particle library's class registration: every class it registers is
// made by its name, answers that name and reads back what it writes.
#include "fxlib/ps_register.h"

#include "fxlib/ps_face_look_at.h"
#include "fxlib/rotation_tables.h"
#include "util/class_registry.h"
#include "util/memory_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

TEST(PSRegister, EveryNameIsMadeNamedAndReadBack)
{
    FXLIB::registerClasses();
    const char* const names[] = {
        "CPSLocated",
        "CPSRibbon",
        "CPSFace",
        "CPSFaceLookAt",
        "CPSSpring",
        "CPSDirectionnalForce",
        "CPSGravity",
        "CPSBrownianForce",
        "CPSCentralGravity",
        "CPSFluidFriction",
        "CPSTurbul",
        "CPSCylindricVortex",
        "CPSMagneticForce",
        "CPSEmitterOmni",
        "CPSEmitterDirectionnal",
        "CPSEmitterRectangle",
        "CPSEmitterConic",
        "CPSSphericalEmitter",
        "CPSRadialEmitter",
        "CPSZonePlane",
        "CPSZoneSphere",
        "CPSZoneDisc",
        "CPSZoneRectangle",
        "CPSZoneCylinder",
        "CPSIntBlender",
        "CPSIntMemory",
        "CPSIntBinOp",
        "CPSIntGradient",
        "CPSUIntBlender",
        "CPSUIntMemory",
        "CPSUIntBinOp",
        "CPSUIntGradient",
        "CPSFloatBlender",
        "CPSFloatGradient",
        "CPSFloatMemory",
        "CPSFloatBinOp",
        "CPSFloatCurve",
        "CPSColorBlender",
        "CPSColorMemory",
        "CPSColorBinOp",
        "CPSColorBlenderExact",
        "CPSColorGradient",
        "CPSPlaneBasisBlender",
        "CPSPlaneBasisGradient",
        "CPSPlaneBasisMemory",
        "CPSPlaneBasisBinOp",
        "CPSPlaneBasisFollowSpeed",
        "CPSBasisSpinner",
    };
    ASSERT_EQ(sizeof names / sizeof names[0], 48u);
    for (const char* name : names)
    {
        std::unique_ptr<Util::IStreamable> made(Util::createClassInstance(name));
        ASSERT_TRUE(made) << name;
        EXPECT_EQ(made->getClassName(), name);
        Util::CMemoryStream out;
        Util::IStreamable* written = made.get();
        out.serialPtr(written);
        Util::CMemoryStream in(false);
        in.setBuffer(out.getBuffer());
        Util::IStreamable* read = nullptr;
        in.serialPtr(read);
        std::unique_ptr<Util::IStreamable> owned(read);
        ASSERT_TRUE(read) << name;
        EXPECT_EQ(read->getClassName(), name);
        EXPECT_EQ(in.getBytesLeft(), 0u) << name;
    }
    // The quad base is not a class of its own.
    try
    {
        delete Util::createClassInstance("CPSQuad");
        ADD_FAILURE() << "CPSQuad was made";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()), "Unknow class :CPSQuad");
    }
    // The tables.
    EXPECT_FLOAT_EQ(FXLIB::rotationCosTable[0], 1.f);
    EXPECT_NEAR(FXLIB::rotationSinTable[64], 1.f, 1e-6f);
    EXPECT_NEAR(FXLIB::CPSFaceLookAt::cornerTable[0][0], -1.f, 1e-6f);
    EXPECT_NEAR(FXLIB::CPSFaceLookAt::cornerTable[0][3], 1.f, 1e-6f);
}
