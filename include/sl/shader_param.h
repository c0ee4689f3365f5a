// Shader parameter: supplies the value of one shader constant (one or more
// float4 registers, possibly an array) at every draw, read from the shading
// context of that draw. Shade-tree nodes and texture-coordinate generators
// hold parameters through counted references (a new parameter has count 0).
//
// Value contract: getValue writes getNumRows() x min(getArraySize(ctx),
// getMaxArraySize()) float4 rows, and getNumRows() x getMaxArraySize() never
// exceeds MAX_VALUE_ROWS, the size of the pass's stack buffer.
//
// Virtual slot order (destructor, getNumRows, getMaxArraySize, getArraySize,
// getValue, getClassId, isEqual, clone, isVertexStreamValue,
// getVertexStreamExpression) is what the shading language and its users rely on.
#pragma once

#include "sl/shader_class_id.h"
#include "sl/vertex_stream_setup.h"
#include "util/ref_counter.h"
#include "util/smart_ptr.h"
#include "util/streamable.h"
#include "util/vector4.h"

#include <string>
#include <vector>

namespace SL
{
class CShadingContext;

class CShaderParam : public Util::CRefCounter, public Util::IStreamable
{
public:
    // Largest value of one parameter, in float4 rows (4096 bytes).
    static constexpr int MAX_VALUE_ROWS = 256;

    // Deleting a parameter that is still referenced is a programming error.
    ~CShaderParam() override;

    // Float4 rows of one element.
    virtual int getNumRows() const { return 1; }
    // Largest number of elements (what the program declares).
    virtual int getMaxArraySize() const { return 1; }
    // Number of elements at this draw.
    virtual int getArraySize(CShadingContext& ctx) const { return 1; }
    // Writes the rows of this draw (see the banner).
    virtual void getValue(CShadingContext& ctx, Util::CVector4* out) const = 0;
    virtual CShaderClassId getClassId() const = 0;
    // Every class first requires an equal class id.
    virtual bool isEqual(const CShaderParam& other) const = 0;
    // A new parameter (count 0) of the same class with the same fields.
    virtual CShaderParam* clone() const = 0;
    // True when the value comes from the vertex stream under this setup.
    virtual bool isVertexStreamValue(const CVertexStreamSetup& setup) const { return false; }
    // The HLSL expression over vertex inputs that stands for the parameter.
    virtual std::string getVertexStreamExpression(const CVertexStreamSetup& setup, int firstTexCoordSet) const
    {
        return std::string();
    }

protected:
    bool hasSameClass(const CShaderParam& other) const { return getClassId() == other.getClassId(); }
};

typedef std::vector<Util::CSmartPtr<CShaderParam>> TParamList;

// Resizes `destination` to the length of `source`; entry i becomes a clone of
// source entry i (null stays null), releasing what the entry held before.
void cloneParamList(const TParamList& source, TParamList& destination);

// The common operations of a parameter class `Derived` that declares
// CLASS_NAME (its registry name) and CLASS_ID: class name, class id, clone
// (a copy: count 0, counted fields share their objects) and equality (same
// class, then Derived::hasSameFields, true unless Derived declares its own).
template <class Derived> class CShaderParamImpl : public CShaderParam
{
public:
    std::string getClassName() const override { return Derived::CLASS_NAME; }
    CShaderClassId getClassId() const override { return Derived::CLASS_ID; }
    CShaderParam* clone() const override { return new Derived(static_cast<const Derived&>(*this)); }
    bool isEqual(const CShaderParam& other) const override
    {
        const Derived* same = hasSameClass(other) ? dynamic_cast<const Derived*>(&other) : nullptr;
        return same && static_cast<const Derived&>(*this).hasSameFields(*same);
    }
    bool hasSameFields(const Derived& other) const { return true; }
};

// The tag some parameters write ('shpm', bytes 6D 70 68 73); never verified.
const uint32_t SHADER_PARAM_TAG = 0x7368706D;
} // namespace SL
