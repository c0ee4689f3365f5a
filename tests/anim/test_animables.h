// Small animatable objects for the animation tests.
#pragma once

#include "anim/animable.h"
#include "anim/track_const.h"

#include <string>
#include <vector>

// A lamp: position "Pos" (from CAnimablePos) and a float "Roll".
class CTestLamp : public Anim::CAnimablePos
{
public:
    Anim::CAnimedFloat roll;
    // The default tracks are members, so the lamp owns them and a binding to one points into the
    // lamp. Their values differ from those in the tests' sets, which makes a fallback visible.
    Anim::CTrackConstVector defaultPos{Util::CVector(-1, -1, -1)};
    Anim::CTrackConstFloat defaultRoll{-5.f};
    std::vector<std::string>* updates = nullptr; // log of update calls, by name
    std::string name;

    explicit CTestLamp(const std::string& n = "lamp", std::vector<std::string>* log = nullptr)
        : updates(log), name(n)
    {
    }

    int getNumAnimatedValues() const override { return 2; }
    std::string getAnimatedValueName(int index) const override { return index == 0 ? "Pos" : "Roll"; }
    Anim::CTrackBase* getDefaultTrack(int index) override
    {
        // The two track types are unrelated pointers to the conditional operator. Casting one to
        // the base lets the other convert to it.
        return index == 0 ? static_cast<Anim::CTrackBase*>(&defaultPos) : &defaultRoll;
    }
    Anim::CAnimed* getAnimatedValue(int index) override
    {
        return index == 1 ? &roll : CAnimablePos::getAnimatedValue(index);
    }
    void update() override
    {
        if (updates)
            updates->push_back(name);
        // Copied here rather than read later, so tests see the values as they stood when update()
        // ran.
        lastPos = pos.value;
        lastRoll = roll.value;
    }

    Util::CVector lastPos;
    float lastRoll = 0.f;
};
