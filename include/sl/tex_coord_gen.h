// Texture-coordinate generator: a small vertex-program function body that
// computes one interpolant (a float4 passed from the vertex to the pixel
// program): texture coordinates, tangent-space light or view vectors,
// reflection directions, screen projections. Its body reads its parameters as
// "Param0", "Param1", ... by position; a matrix parameter, when present,
// multiplies the result in the vertex program; a projective interpolant is
// divided per pixel. Counted (a new generator has count 0).
//
// Stored form (scene files): tag 'ngct', the parameter list (uint32 count,
// then polymorphic pointers), the matrix parameter (polymorphic pointer), the
// projective flag (one byte). No version byte; what a class adds to the base
// (the kind and index of CTexCoordGenStd) is not stored.
#pragma once

#include "sl/shader_param.h"
#include "sl/vertex_stream_setup.h"
#include "util/matrix4.h"
#include "util/ref_counter.h"
#include "util/smart_ptr.h"
#include "util/streamable.h"

#include <cstdint>
#include <string>

namespace SL
{
// Bits of CTexCoordGen::getVertexInputs: texture-coordinate input i (0-6) is
// VERTEX_INPUT_TEXCOORD0 << i.
enum EVertexInput : uint32_t
{
    VERTEX_INPUT_POSITION = 1,
    VERTEX_INPUT_NORMAL = 2,
    VERTEX_INPUT_TANGENT = 4,
    VERTEX_INPUT_TEXCOORD0 = 8,
};

class CTexCoordGen : public Util::CRefCounter, public Util::IStreamable
{
public:
    static constexpr uint32_t SERIAL_TAG = 0x7463676E; // 'ngct'

    CTexCoordGen() = default;
    // Deleting a generator that is still referenced is a programming error.
    ~CTexCoordGen() override;

    // Assigns the function body to `code`.
    virtual void getCode(std::string& code) const = 0;
    // A new generator (count 0) with clones of the parameters.
    virtual CTexCoordGen* clone() const = 0;

    void serial(Util::IMStream& stream) override;

    // The vertex components the body reads (EVertexInput bits), including what
    // the expressions of vertex-stream parameters read.
    uint32_t getVertexInputs(const CVertexStreamSetup& setup, int firstTexCoordSet) const;
    // Same object; or the same code, equal parameters in order and equal or
    // absent matrix parameters, and, under ps_1_4 only, the same projective flag.
    bool isEqual(const CTexCoordGen& other, bool ps20) const;
    // Appends the four rows of `m` as constant parameters.
    void addConstantRows(const Util::CMatrix4& m);

    TParamList params;
    Util::CSmartPtr<CShaderParam> matrixParam; // may be null
    bool projective = false;
};

// The table of 36 fixed bodies ("CTexCoordGenStd"): `kind` 0-35 chooses the
// body; kinds 1 and 11 read texture-coordinate set `index`.
class CTexCoordGenStd : public CTexCoordGen
{
public:
    static constexpr int32_t KIND_COUNT = 36;

    explicit CTexCoordGenStd(int32_t kind = 1, int32_t index = 0) : kind(kind), index(index) {}

    // A kind outside the table leaves `code` unchanged.
    void getCode(std::string& code) const override;
    // Same kind, index and parameter clones; never projective.
    CTexCoordGen* clone() const override;
    std::string getClassName() const override { return "CTexCoordGenStd"; }

    int32_t kind;
    int32_t index;
};
} // namespace SL
