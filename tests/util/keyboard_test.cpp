// The keyboard: initialisation, per-frame reads, and recovery from a lost
// device, which never leaves stale keys down.
#include "util/keyboard.h"

#include <dinput_feed.h>

#include <gtest/gtest.h>

using namespace Util;

namespace
{
// An arbitrary non-null value, not a created window. It ties the keyboard to the keys and focus
// changes fed for the same handle.
const HWND kWindow = reinterpret_cast<HWND>(0x4242);

class KeyboardTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_keyboard.init(nullptr, kWindow)); }
    void TearDown() override
    {
        m_keyboard.release();
        // Checked after every test of the fixture, so a device that outlives release() fails
        // whichever test left it.
        EXPECT_EQ(DInputFeed::getLiveDeviceCount(), 0);
    }

    bool anyKeyDown() const
    {
        for (int i = 0; i < 256; ++i)
            if (m_keyboard.getKeyState()[i])
                return true;
        return false;
    }

    CKeyboard m_keyboard;
};
} // namespace

TEST(Keyboard, InitFailsCleanlyWithoutAWindow)
{
    CKeyboard keyboard;
    EXPECT_FALSE(keyboard.init(nullptr, nullptr));
    EXPECT_EQ(DInputFeed::getLiveDeviceCount(), 0);
    // After a failed init, update() and release() must still be callable; update() then returns 0.
    EXPECT_EQ(keyboard.update(), 0);
    keyboard.release();
}

TEST_F(KeyboardTest, ReadsTheKeysOfItsWindow)
{
    EXPECT_EQ(m_keyboard.update(), DI_OK);
    EXPECT_FALSE(anyKeyDown());
    DInputFeed::feedKey(kWindow, DIK_SPACE, true);
    DInputFeed::feedKey(kWindow, DIK_F5, true);
    EXPECT_EQ(m_keyboard.update(), DI_OK);
    EXPECT_TRUE(m_keyboard.isKeyDown(DIK_SPACE));
    EXPECT_TRUE(m_keyboard.isKeyDown(DIK_F5));
    EXPECT_FALSE(m_keyboard.isKeyDown(DIK_T));
    // Key codes outside the 256 states must read as up.
    EXPECT_FALSE(m_keyboard.isKeyDown(300));
    DInputFeed::feedKey(kWindow, DIK_SPACE, false);
    m_keyboard.update();
    EXPECT_FALSE(m_keyboard.isKeyDown(DIK_SPACE));
    // F5 was not fed again: a key stays down until its release is fed.
    EXPECT_TRUE(m_keyboard.isKeyDown(DIK_F5));
}

TEST_F(KeyboardTest, RecoveryFromALostDevice)
{
    struct Case
    {
        const char* label;
        HRESULT forced;
        // Number of reads in a row that fail. With 1 the retry succeeds; with 2 the read after
        // re-acquiring fails as well.
        int failures;
        // DI_OK is itself 0, so the return value does not tell a good read from a failed one; the
        // key state does.
        HRESULT expected;
        bool spaceDown;
    };
    const Case cases[] = {
        {"lost once: re-acquired and read again", DIERR_INPUTLOST, 1, DI_OK, true},
        {"not acquired once: re-acquired and read again", DIERR_NOTACQUIRED, 1, DI_OK, true},
        {"lost again after re-acquiring: all keys up", DIERR_INPUTLOST, 2, 0, false},
        {"another failure: no retry, all keys up", DIERR_INVALIDPARAM, 1, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Every case starts with space seen as down, so finding it up afterwards means the update
        // cleared it.
        DInputFeed::feedKey(kWindow, DIK_SPACE, true);
        ASSERT_EQ(m_keyboard.update(), DI_OK);
        ASSERT_TRUE(m_keyboard.isKeyDown(DIK_SPACE));
        DInputFeed::forceReadFailures(kWindow, c.forced, c.failures);
        EXPECT_EQ(m_keyboard.update(), c.expected);
        EXPECT_EQ(m_keyboard.isKeyDown(DIK_SPACE), c.spaceDown);
        // Drops failures that were not used up, so that none reaches the next case.
        DInputFeed::forceReadFailures(kWindow, DI_OK, 0);
    }
}

TEST_F(KeyboardTest, AnInactiveWindowReadsAsNoKeyDown)
{
    DInputFeed::feedKey(kWindow, DIK_R, true);
    ASSERT_EQ(m_keyboard.update(), DI_OK);
    DInputFeed::feedFocus(kWindow, false);
    EXPECT_EQ(m_keyboard.update(), 0);
    EXPECT_FALSE(anyKeyDown());
    EXPECT_EQ(m_keyboard.update(), 0); // still in the background
    DInputFeed::feedFocus(kWindow, true);
    DInputFeed::feedKey(kWindow, DIK_U, true);
    EXPECT_EQ(m_keyboard.update(), DI_OK);
    EXPECT_TRUE(m_keyboard.isKeyDown(DIK_U));
    // No release of R was fed, yet it is up: keys held when the focus went do not come back with
    // it.
    EXPECT_FALSE(m_keyboard.isKeyDown(DIK_R));
}
