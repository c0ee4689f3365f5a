/*
 * Checks what the logging helpers write, read back through LogCapture, and where long formatted
 * text is cut.
 */
#include "util/log.h"

#include "log_capture.h"

#include <gtest/gtest.h>

TEST(Log, DebugPrintfWritesTextThenLineBreak)
{
    LogCapture log;
    Util::debugPrintf("PROFILE CLOCK : %s : %f ms", "scene", 1.5);
    EXPECT_EQ(log.text(), "PROFILE CLOCK : scene : 1.500000 ms\n");
}

TEST(Log, LongTextIsCutToItsBuffer)
{
    LogCapture log;
    const std::string big(40000, 'x');
    Util::debugPrintf("%s", big.c_str());
    // Of the 40000 characters 31999 remain, and the line break comes on top of them.
    EXPECT_EQ(log.text().size(), 31999u + 1u);

    EXPECT_EQ(Util::formatString("%s", big.c_str()).size(), 4095u);
}

TEST(Log, DebugPrintKeepsPercentSigns)
{
    LogCapture log;
    Util::debugPrint("100% %s");
    EXPECT_EQ(log.text(), "100% %s\n");
}
