// Dialog behaviour from synthetic mouse messages: the events the controls
// raise, what MsgProc answers, the silent setters and the lookups by id.
#include "dxut.h"
#include "painter.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct Event
{
    UINT event;
    int id;
    bool operator==(const Event& o) const { return event == o.event && id == o.id; }
};

void CALLBACK record(UINT event, int id, CDXUTControl* control, void* context)
{
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetID(), id);
    static_cast<std::vector<Event>*>(context)->push_back({event, id});
}

LPARAM at(int x, int y)
{
    return MAKELPARAM(x, y);
}

// A dialog at (10, 20) with one control of each kind.
class DialogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        dialog.Init();
        dialog.SetCallback(record, &events);
        dialog.SetLocation(10, 20);
        ASSERT_EQ(dialog.AddStatic(1, u"Label", 0, 0, 100, 16), S_OK);
        ASSERT_EQ(dialog.AddButton(2, u"Go", 0, 20, 60, 20), S_OK);
        ASSERT_EQ(dialog.AddCheckBox(3, u"Tick", 0, 50, 100, 20), S_OK);
        ASSERT_EQ(dialog.AddSlider(4, 0, 80, 100, 16, 0, 1000, 500), S_OK);
        ASSERT_EQ(dialog.AddComboBox(5, 0, 110, 100, 20), S_OK);
    }

    bool send(UINT message, int x, int y) { return dialog.MsgProc(nullptr, message, 0, at(x, y)); }
    // A press and release at client points.
    void click(int x, int y, int releaseX, int releaseY)
    {
        EXPECT_TRUE(send(WM_LBUTTONDOWN, x, y));
        EXPECT_TRUE(send(WM_LBUTTONUP, releaseX, releaseY));
    }

    CDXUTDialog dialog;
    std::vector<Event> events;
};

TEST_F(DialogTest, ButtonRaisesClickedOnlyWhenReleasedInside)
{
    click(15, 45, 20, 50); // inside (button at client 10..70 x 40..60)
    EXPECT_EQ(events, (std::vector<Event>{{257, 2}}));
    events.clear();
    click(15, 45, 200, 50); // dragged off before the release
    EXPECT_TRUE(events.empty());
    // Nothing is captured any more: a release alone does nothing.
    EXPECT_FALSE(send(WM_LBUTTONUP, 300, 300));
    EXPECT_TRUE(events.empty());
}

TEST_F(DialogTest, CheckBoxTogglesOnRelease)
{
    CDXUTCheckBox* box = dialog.GetCheckBox(3);
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->GetChecked());
    EXPECT_TRUE(send(WM_LBUTTONDOWN, 12, 75));
    EXPECT_FALSE(box->GetChecked()); // not before the release
    EXPECT_TRUE(send(WM_LBUTTONUP, 12, 75));
    EXPECT_TRUE(box->GetChecked());
    click(12, 75, 12, 75);
    EXPECT_FALSE(box->GetChecked());
    click(12, 75, 500, 75);
    EXPECT_FALSE(box->GetChecked());
    EXPECT_EQ(events, (std::vector<Event>{{EVENT_CHECKBOX_CHANGED, 3}, {EVENT_CHECKBOX_CHANGED, 3}}));
}

TEST_F(DialogTest, SliderFollowsPressAndDragWithOneEventPerChange)
{
    CDXUTSlider* slider = dialog.GetSlider(4);
    ASSERT_NE(slider, nullptr);
    // Slider at client x 10..110: value = round((x - 10) / 100 * 1000).
    EXPECT_TRUE(send(WM_LBUTTONDOWN, 35, 105));
    EXPECT_EQ(slider->GetValue(), 250);
    EXPECT_TRUE(send(WM_MOUSEMOVE, 35, 300)); // same x: no change, no event
    EXPECT_TRUE(send(WM_MOUSEMOVE, 60, 300)); // captured: follows off the control
    EXPECT_EQ(slider->GetValue(), 500);
    EXPECT_TRUE(send(WM_MOUSEMOVE, 500, 105)); // clamped
    EXPECT_EQ(slider->GetValue(), 1000);
    EXPECT_TRUE(send(WM_MOUSEMOVE, -50, 105));
    EXPECT_EQ(slider->GetValue(), 0);
    EXPECT_TRUE(send(WM_LBUTTONUP, -50, 105));
    EXPECT_EQ(events, (std::vector<Event>{{1281, 4}, {1281, 4}, {1281, 4}, {1281, 4}}));

    events.clear();
    slider->SetValue(700);
    EXPECT_EQ(slider->GetValue(), 700);
    slider->SetValue(5000);
    EXPECT_EQ(slider->GetValue(), 1000);
    slider->SetValue(-3);
    EXPECT_EQ(slider->GetValue(), 0);
    EXPECT_TRUE(events.empty());
}

TEST_F(DialogTest, ComboOpensSelectsAndCloses)
{
    CDXUTComboBox* combo = dialog.GetComboBox(5);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->GetSelectedIndex(), -1);
    EXPECT_EQ(combo->GetSelectedData(), nullptr);
    int a = 0, b = 0, c = 0;
    combo->AddItem(u"a", &a);
    combo->AddItem(u"b", &b);
    combo->AddItem(u"c", &c);
    EXPECT_EQ(combo->GetNumItems(), 3u);
    EXPECT_EQ(combo->GetSelectedIndex(), 0);
    EXPECT_EQ(combo->GetSelectedData(), &a);

    // The box is at client 10..110 x 130..150; items follow at 150, 170, 190.
    EXPECT_TRUE(send(WM_LBUTTONDOWN, 20, 140));
    EXPECT_TRUE(send(WM_LBUTTONUP, 20, 140));
    EXPECT_TRUE(send(WM_MOUSEMOVE, 400, 400));  // an open list takes every mouse message
    EXPECT_TRUE(send(WM_LBUTTONDOWN, 20, 195)); // item 2
    EXPECT_EQ(combo->GetSelectedIndex(), 2);
    EXPECT_EQ(combo->GetSelectedData(), &c);
    EXPECT_EQ(events, (std::vector<Event>{{513, 5}}));
    EXPECT_FALSE(send(WM_MOUSEMOVE, 400, 400)); // closed again

    // The same item again, then a press elsewhere: no event, still closed after.
    events.clear();
    EXPECT_TRUE(send(WM_LBUTTONDOWN, 20, 140));
    EXPECT_TRUE(send(WM_LBUTTONDOWN, 20, 195));
    EXPECT_TRUE(send(WM_LBUTTONDOWN, 20, 140));
    EXPECT_TRUE(send(WM_LBUTTONDOWN, 400, 400));
    EXPECT_EQ(combo->GetSelectedIndex(), 2);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(send(WM_LBUTTONDOWN, 400, 400));

    EXPECT_EQ(combo->SetSelectedByIndex(1), S_OK);
    EXPECT_EQ(combo->GetSelectedIndex(), 1);
    EXPECT_NE(combo->SetSelectedByIndex(3), S_OK);
    EXPECT_EQ(combo->GetSelectedIndex(), 1);
    EXPECT_TRUE(events.empty());
}

TEST_F(DialogTest, MsgProcAnswersForMessagesItUsed)
{
    struct Case
    {
        UINT message;
        int x, y;
        bool used;
    };
    const Case cases[] = {
        {WM_MOUSEMOVE, 15, 45, true},    // over the button
        {WM_MOUSEMOVE, 15, 25, false},   // over the static: text only
        {WM_MOUSEMOVE, 300, 300, false}, // over nothing
        {WM_LBUTTONDOWN, 300, 300, false}, {WM_LBUTTONUP, 300, 300, false},
        {WM_RBUTTONDOWN, 15, 45, false}, // the right button is not the dialog's
        {WM_KEYDOWN, 15, 45, false},     // no keyboard input
    };
    for (const Case& c : cases)
        EXPECT_EQ(send(c.message, c.x, c.y), c.used) << std::hex << c.message << " at " << c.x << "," << c.y;
    EXPECT_TRUE(events.empty());
}

TEST_F(DialogTest, LookupsByIdAndKind)
{
    EXPECT_NE(dialog.GetStatic(1), nullptr);
    EXPECT_EQ(dialog.GetStatic(2), nullptr); // a button
    EXPECT_EQ(dialog.GetStatic(3), nullptr); // a check box
    EXPECT_EQ(dialog.GetCheckBox(2), nullptr);
    EXPECT_NE(dialog.GetCheckBox(3), nullptr);
    EXPECT_EQ(dialog.GetSlider(5), nullptr);
    EXPECT_NE(dialog.GetSlider(4), nullptr);
    EXPECT_EQ(dialog.GetComboBox(4), nullptr);
    EXPECT_NE(dialog.GetComboBox(5), nullptr);
    EXPECT_EQ(dialog.GetStatic(99), nullptr);
    EXPECT_EQ(dialog.AddButton(1, u"dup", 0, 0, 1, 1), E_INVALIDARG);
    dialog.GetStatic(1)->SetText(u"New");
    EXPECT_EQ(std::u16string(dialog.GetStatic(1)->GetText()), u"New");
}

TEST(DXUTFramework, DeviceSetterAndTimer)
{
    auto* device = reinterpret_cast<IDirect3DDevice9*>(0x1000);
    DXUTSetDevice(device);
    EXPECT_EQ(DXUTGetD3DDevice(), device);
    DXUTSetDevice(nullptr);
    EXPECT_EQ(DXUTGetD3DDevice(), nullptr);
    EXPECT_TRUE(DXUTGetGlobalTimer()->IsStopped());
    DXUTGetGlobalTimer()->Start();
    EXPECT_FALSE(DXUTGetGlobalTimer()->IsStopped());
    EXPECT_EQ(DXUTGetGlobalTimer(), DXUTGetGlobalTimer());
    EXPECT_EQ(DXUTGetGlobalDialogResourceManager(), DXUTGetGlobalDialogResourceManager());
}
} // namespace

namespace
{
TEST(DXUTText, SixteenBitTextDrawsAsLatin1)
{
    struct Case
    {
        std::u16string text;
        std::string bytes;
    };
    const Case cases[] = {
        {u"Fps 60", "Fps 60"},
        {u"caf\u00e9 \u00ff", "caf\xe9 \xff"},   // up to 0xFF: the unit itself
        {u"\uff80\uffe9\uffff", "\x80\xe9\xff"}, // sign-extended bytes: the low byte
        {u"\u0100\u20ac\uff7f", "???"},          // anything else
        {u"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DXUTStandIn::toLatin1(c.text), c.bytes);
}
} // namespace
