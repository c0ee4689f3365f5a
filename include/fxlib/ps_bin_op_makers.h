// The concrete binary-operation makers, one per value type, over
// CPSAttribMakerBinOp<T> (ps_attrib_maker_bin_op.h). Each adds its class name,
// its creator and its copy; the colour one also passes colour orders on to its
// operands and sets order 0 before its serial form.
#pragma once

#include "fxlib/ps_attrib_maker_bin_op.h"

#include <string>

namespace FXLIB
{
class CPSFloatBinOp : public CPSAttribMakerBinOp<float>
{
public:
    std::string getClassName() const override { return "CPSFloatBinOp"; }
    CPSFloatBinOp* clone() const override { return new CPSFloatBinOp(*this); }
    // FirstOperand, no operands.
    static Util::IStreamable* createInstance();
};

class CPSIntBinOp : public CPSAttribMakerBinOp<int32_t>
{
public:
    std::string getClassName() const override { return "CPSIntBinOp"; }
    CPSIntBinOp* clone() const override { return new CPSIntBinOp(*this); }
    static Util::IStreamable* createInstance();
};

class CPSUIntBinOp : public CPSAttribMakerBinOp<uint32_t>
{
public:
    std::string getClassName() const override { return "CPSUIntBinOp"; }
    CPSUIntBinOp* clone() const override { return new CPSUIntBinOp(*this); }
    static Util::IStreamable* createInstance();
};

class CPSPlaneBasisBinOp : public CPSAttribMakerBinOp<CPlaneBasis>
{
public:
    std::string getClassName() const override { return "CPSPlaneBasisBinOp"; }
    CPSPlaneBasisBinOp* clone() const override { return new CPSPlaneBasisBinOp(*this); }
    static Util::IStreamable* createInstance();
};

// Holds no colour of its own: colour orders go to the operands that are there.
class CPSColorBinOp : public CPSAttribMakerBinOp<Util::CRGBA>
{
public:
    std::string getClassName() const override { return "CPSColorBinOp"; }
    CPSColorBinOp* clone() const override { return new CPSColorBinOp(*this); }
    static Util::IStreamable* createInstance();

    // Order 0 on itself (so on the operands it holds), then the serial form.
    void serial(Util::IMStream& f) override;
    void setColorOrder(uint32_t order) override;
};
} // namespace FXLIB
