// The concrete memory makers, one per value type, over
// CPSAttribMakerMemory<T> (ps_attrib_maker_memory.h).
//
// Defaults: 0.0 (float), 0 (int32, uint32), opaque white (colour), the basis
// of the normal (0, 0, 1), X = (0, 1, 0), Y = (-1, 0, 0) (plane basis).
//
// The colour memory holds its stored colours and its default in a colour
// order (0 as Util::CRGBA holds them, 1 red and blue exchanged) and hands them
// out as held; setDefaultValue and getDefaultValue speak order 0; every
// setColorOrder is passed on to the source maker; its serial sets order 0 first
// and leaves the maker in order 0.
#pragma once

#include "fxlib/ps_attrib_maker_memory.h"

#include <string>

namespace FXLIB
{
class CPSFloatMemory : public CPSAttribMakerMemory<float>
{
public:
    CPSFloatMemory() : CPSAttribMakerMemory<float>(0.f) {}
    std::string getClassName() const override { return "CPSFloatMemory"; }
    CPSFloatMemory* clone() const override { return new CPSFloatMemory(*this); }
    static Util::IStreamable* createInstance();
};

class CPSIntMemory : public CPSAttribMakerMemory<int32_t>
{
public:
    CPSIntMemory() : CPSAttribMakerMemory<int32_t>(0) {}
    std::string getClassName() const override { return "CPSIntMemory"; }
    CPSIntMemory* clone() const override { return new CPSIntMemory(*this); }
    static Util::IStreamable* createInstance();
};

class CPSUIntMemory : public CPSAttribMakerMemory<uint32_t>
{
public:
    CPSUIntMemory() : CPSAttribMakerMemory<uint32_t>(0u) {}
    std::string getClassName() const override { return "CPSUIntMemory"; }
    CPSUIntMemory* clone() const override { return new CPSUIntMemory(*this); }
    static Util::IStreamable* createInstance();
};

class CPSPlaneBasisMemory : public CPSAttribMakerMemory<CPlaneBasis>
{
public:
    CPSPlaneBasisMemory();
    std::string getClassName() const override { return "CPSPlaneBasisMemory"; }
    CPSPlaneBasisMemory* clone() const override { return new CPSPlaneBasisMemory(*this); }
    static Util::IStreamable* createInstance();
};

class CPSColorMemory : public CPSAttribMakerMemory<Util::CRGBA>
{
public:
    CPSColorMemory() : CPSAttribMakerMemory<Util::CRGBA>(Util::CRGBA::White) {}
    std::string getClassName() const override { return "CPSColorMemory"; }
    CPSColorMemory* clone() const override { return new CPSColorMemory(*this); }
    static Util::IStreamable* createInstance();

    void serial(Util::IMStream& f) override;
    // Exchanges red and blue of every kept colour when the order changes;
    // passes the order on to the source maker in every case.
    void setColorOrder(uint32_t order) override;
    uint32_t getColorOrder() const { return m_colorOrder; }
    // In order 0, whatever order the maker is in.
    void setDefaultValue(Util::CRGBA value) override;
    Util::CRGBA getDefaultValue() const override;

private:
    uint32_t m_colorOrder = 0;
};
} // namespace FXLIB
