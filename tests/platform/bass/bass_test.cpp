// The BASS stand-in opens streams for real and records every call.
#include "bass_standin.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

// Takes one stream through opening, playing, stopping and freeing, with failing calls in between,
// then checks the recorded log by position. Failed calls are logged too, so adding or moving a
// BASS call shifts the indices checked at the end.
TEST(BassStandIn, StreamsOpenOnlyReadableFilesAndCallsAreRecorded)
{
    std::string path = testing::TempDir() + "bass_test.mp3";
    {
        std::ofstream f(path, std::ios::binary);
        f << std::string(100, 'x');
    }
    BassStandIn::clearCalls();
    HSTREAM missing = BASS_StreamCreateFile(FALSE, "no/such/music.mp3", 0, 0, 0x20000);
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
    // The file holds 100 bytes, so an offset of 101 can't be read.
    EXPECT_EQ(BASS_StreamCreateFile(FALSE, path.c_str(), 101, 0, 0x20000), 0u) << "offset past the end";

    HSTREAM s = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, 0x20000);
    ASSERT_NE(s, 0u);
    EXPECT_EQ(BassStandIn::openStreams(), 1u);
    EXPECT_TRUE(BASS_ChannelPlay(s, FALSE));
    EXPECT_TRUE(BassStandIn::isPlaying(s));
    EXPECT_TRUE(BASS_ChannelStop(s));
    EXPECT_FALSE(BassStandIn::isPlaying(s));
    EXPECT_FALSE(BASS_ChannelPlay(s + 100, FALSE)) << "unknown handle";
    EXPECT_TRUE(BASS_StreamFree(s));
    EXPECT_FALSE(BASS_StreamFree(s)) << "freed twice";
    EXPECT_TRUE(BASS_Stop());
    EXPECT_TRUE(BASS_Free());

    std::vector<std::string> calls = BassStandIn::calls();
    // Ten entries: three creates, two plays, one channel stop, two frees, then BASS_Stop and
    // BASS_Free. Asking for the error code adds none.
    ASSERT_EQ(calls.size(), 10u);
    EXPECT_EQ(calls[0], "BASS_StreamCreateFile no/such/music.mp3 0 0 0x20000 -> 0");
    EXPECT_EQ(calls[3], "BASS_ChannelPlay " + std::to_string(s) + " 0 -> 1");
    EXPECT_EQ(calls[8], "BASS_Stop -> 1");
    EXPECT_EQ(calls[9], "BASS_Free -> 1");
    std::remove(path.c_str());
}
