/*
 * Keeps a list of named test functions and runs them one after another, logging each name before
 * its call. The file-scope registrars at the end are built during static initialisation, so
 * runUnitTests should be called after that.
 */
#include "util/unit_test.h"

#include "util/log.h"

namespace Util
{
std::vector<CUnitTest>& getUnitTests()
{
    // Built on first use, so a registrar in any source file can add to it whatever the order of
    // static initialisation.
    static std::vector<CUnitTest> tests;
    return tests;
}

void registerUnitTest(void (*function)(), const char* name, const char* sourceFile)
{
    getUnitTests().push_back(CUnitTest{name, sourceFile, function});
}

void runUnitTests()
{
    debugPrintf("Beginning unit testing");
    debugPrintf("======================");
    for (const CUnitTest& test : getUnitTests())
    {
        debugPrintf("Testing %s in %s", test.name.c_str(), test.sourceFile.c_str());
        test.function();
    }
    debugPrintf("Unit testing end");
}
} // namespace Util

namespace
{
// The program's own start-up checks; each body is empty.
void worldWontCollapseToday() {}
void triangle2DTest() {}
void segment2DTest() {}

const Util::CUnitTestRegistrar g_worldTest(&worldWontCollapseToday, "WorldWontCollapseToday", "unit_test");
const Util::CUnitTestRegistrar g_triangleTest(&triangle2DTest, "Tri1", "triangle_2d");
const Util::CUnitTestRegistrar g_segmentTest(&segment2DTest, "CSegment2D_0", "segment");
} // namespace
