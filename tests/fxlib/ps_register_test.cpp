// The particle library's class registration: every class it registers is
// made by its name, answers that name and reads back what it writes.
#include "fxlib/ps_register.h"

#include "fxlib/ps_face_look_at.h"
#include "fxlib/rotation_tables.h"
#include "util/class_registry.h"
#include "util/memory_stream.h"

#include "../fxlib/ps_class_names.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

TEST(PSRegister, EveryNameIsMadeNamedAndReadBack)
{
    FXLIB::registerClasses();
    const auto& names = FXLIBTest::particleClassNames;
    ASSERT_EQ(std::size(names), 48u);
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
