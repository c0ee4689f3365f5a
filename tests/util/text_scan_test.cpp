// The text helpers the shader generator scans its code with, and the
// driver-type name, seen together as the generator sees them: one file
// includes both the device interface and the helpers, and links the core only.
#include "util/text_scan.h"

#include "driver3d/driver.h"

#include <gtest/gtest.h>

#include <string>

using namespace Util;

TEST(TextScan, ParsesNumbersAndPrefixes)
{
    unsigned value = 77;
    const char* text = "12abc";
    EXPECT_EQ(parseUInt(text, value), text + 2);
    EXPECT_EQ(value, 12u);
    value = 77;
    EXPECT_EQ(parseUInt("abc", value), nullptr);
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(parseUInt("", value), nullptr);
    const char* digits = "4294967297x"; // wraps like the unchecked original
    EXPECT_EQ(parseUInt(digits, value), digits + 10);
    EXPECT_EQ(value, 1u);

    struct Case
    {
        const char* text;
        const char* prefix;
        int position; // -1: no match
    };
    const Case cases[] = {
        {"vertex.Normal", "vertex.", 7},
        {"vertex.Normal", "", 0},
        {"vert", "vertex.", -1},
        {"pixel.x", "vertex.", -1},
        {"", "", 0},
        {"abc", "abc", 3},
    };
    for (const Case& c : cases)
    {
        const char* result = startsWith(c.text, c.prefix);
        if (c.position < 0)
            EXPECT_EQ(result, nullptr) << c.text << " / " << c.prefix;
        else
            EXPECT_EQ(result, c.text + c.position) << c.text << " / " << c.prefix;
    }
    EXPECT_EQ(startsWith(nullptr, "a"), nullptr);
    EXPECT_EQ(startsWith("a", nullptr), nullptr);
}

TEST(TextScan, WideStringsSignExtendBytes)
{
    const std::u16string wide = toWString(std::string("A\x7f\x80\xff", 4));
    ASSERT_EQ(wide.size(), 4u);
    EXPECT_EQ(wide[0], u'A');
    EXPECT_EQ(wide[1], 0x7F);
    EXPECT_EQ(wide[2], 0xFF80);
    EXPECT_EQ(wide[3], 0xFFFF);
}

TEST(TextScan, DriverTypeNames)
{
    const struct
    {
        int type;
        const char* name;
    } cases[] = {{0, "Direct3D"}, {1, "OpenGL"}, {2, "UnknwowDriverType"}, {-1, "UnknwowDriverType"}};
    for (const auto& c : cases)
    {
        const std::string name = Driver3D::getDriverTypeName(c.type);
        EXPECT_EQ(name, c.name) << c.type;
    }
}
