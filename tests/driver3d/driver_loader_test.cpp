/*
 * Checks loading a device library by name: which texture classes can be created beforehand, what
 * text a failed load throws, and what a video memory query gives when there is no device. The
 * class registry is shared by the whole process, so a test that swaps a creator has to put the
 * real one back before it ends. Load failures are compared as strings, which loadError makes out
 * of the exceptions.
 */
#include "driver3d/driver_loader.h"

#include "driver3d/cubic_texture_composite.h"
#include "driver3d/driver.h"
#include "driver3d/texture_2d_bitmap.h"
#include "driver3d/texture_2d_file.h"
#include "driver3d/texture_3d_bitmap.h"
#include "util/class_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace Driver3D;

namespace
{
Util::IStreamable* createNothing()
{
    return nullptr;
}

// Gives the exception's text. If the load succeeds, the driver is deleted and "no exception" comes
// back, so an unexpected success fails the comparison.
std::string loadError(const std::string& library)
{
    try
    {
        delete loadDriver(library);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "no exception";
}
} // namespace

TEST(DriverLoader, RegistersTheSerialisableTextureKindsOnce)
{
    registerClasses();
    std::unique_ptr<Util::IStreamable> file(Util::createClassInstance("CTexture2DFile"));
    std::unique_ptr<Util::IStreamable> bitmap(Util::createClassInstance("CTexture2DBitmap"));
    std::unique_ptr<Util::IStreamable> cube(Util::createClassInstance("CCubicTextureComposite"));
    std::unique_ptr<Util::IStreamable> volume(Util::createClassInstance("CTexture3DBitmap"));
    EXPECT_NE(nullptr, dynamic_cast<CTexture2DFile*>(file.get()));
    EXPECT_NE(nullptr, dynamic_cast<CTexture2DBitmap*>(bitmap.get()));
    EXPECT_NE(nullptr, dynamic_cast<CCubicTextureComposite*>(cube.get()));
    EXPECT_NE(nullptr, dynamic_cast<CTexture3DBitmap*>(volume.get()));
    EXPECT_THROW(Util::createClassInstance("CTexture2DProc"), std::runtime_error);

    // A later call registers nothing again: a creator put in place since stays.
    Util::registerClass("CTexture2DFile", &createNothing);
    registerClasses();
    EXPECT_EQ(nullptr, Util::createClassInstance("CTexture2DFile"));
    registerClasses(); // restore for other tests of this process
    // This puts the real creator back; a repeated registerClasses() leaves the null-returning one
    // in place.
    Util::registerClass("CTexture2DFile", []() -> Util::IStreamable* { return new CTexture2DFile; });
}

TEST(DriverLoader, LoadingFailuresNameTheLibrary)
{
    EXPECT_EQ("Can't find driver dll : libno_such_device_layer.so", loadError("libno_such_device_layer.so"));
    // Classes are registered before the library is looked for.
    std::unique_ptr<Util::IStreamable> volume(Util::createClassInstance("CTexture3DBitmap"));
    EXPECT_NE(nullptr, volume);
    // This library has to be found and lack the entry symbol, or the other message would come.
    EXPECT_EQ("Can't find driver dll entry point : liblf_test_no_entry.so",
              loadError("liblf_test_no_entry.so"));
}

TEST(DriverLoader, DefaultNames)
{
    EXPECT_STREQ("libkestrelgfx.so", DriverLibraryName);
    // A mangled C++ name: 15 is the length of CreateDX9Driver and v stands for no parameters.
    EXPECT_STREQ("_Z15CreateDX9Driverv", DriverEntryPoint);
}

TEST(DriverLoader, VideoMemoryWithoutDeviceIsUnknown)
{
    // Starting at 1 shows that the call itself writes the zeros.
    uint32_t freeBytes = 1, totalBytes = 1;
    EXPECT_EQ(0, getVidMem(freeBytes, totalBytes));
    EXPECT_EQ(0u, freeBytes);
    EXPECT_EQ(0u, totalBytes);
}
