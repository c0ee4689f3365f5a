// Shader objects and vertex declarations of the Direct3D 9 stand-in.
//
// A shader object holds the translated program (ShaderTrans::Program) and its
// compiled GL stage; the device links vertex and pixel stages by semantic
// (varyings sit at fixed locations named by D3D semantic) together with its
// own epilogue stages, which keep the Direct3D conventions in one place.
#pragma once

#include "com_object.h"
#include "gl_api.h"
#include "shadertrans/shadertrans.h"

#include <cstdint>
#include <string>
#include <vector>

namespace D3D9Impl
{
class CDevice;

template <class I> class CShader : public CComObject<I>
{
public:
    CShader(CDevice* device, ShaderTrans::Program program, GLuint stage, std::vector<DWORD> code);
    ~CShader() override;

    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) override;
    HRESULT STDMETHODCALLTYPE GetFunction(void* data, UINT* size) override;

    const ShaderTrans::Program& program() const { return m_program; }
    GLuint stage() const { return m_stage; }
    uint64_t id() const { return m_id; }

    // The program's form for depth textures at the samplers of `mask` (see
    // ShaderTrans::glslForDepthSamplers): its GL stage and id, compiled on first
    // use. False when the program offers no such form (or it does not
    // compile); the plain form is then the one to draw with.
    bool depthForm(uint32_t mask, GLuint& stage, uint64_t& id);

private:
    struct Form
    {
        uint32_t mask;
        GLuint stage;
        uint64_t id;
    };

    CDevice* m_device;
    ShaderTrans::Program m_program;
    GLuint m_stage;
    std::vector<DWORD> m_code;
    uint64_t m_id;
    std::vector<Form> m_depthForms; // stage 0: offered by none
};

class CVertexDeclaration : public CComObject<IDirect3DVertexDeclaration9>
{
public:
    CVertexDeclaration(CDevice* device, std::vector<D3DVERTEXELEMENT9> elements);
    ~CVertexDeclaration() override;

    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) override;
    HRESULT STDMETHODCALLTYPE GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;

    // Without the end marker.
    const std::vector<D3DVERTEXELEMENT9>& elements() const { return m_elements; }

private:
    CDevice* m_device;
    std::vector<D3DVERTEXELEMENT9> m_elements;
};

// Elements of a flexible vertex format (stream 0); false for formats the
// stand-in does not know.
bool elementsOfFvf(DWORD fvf, std::vector<D3DVERTEXELEMENT9>& out);
// Size in bytes of one element of a declaration type; 0 for unknown types.
unsigned declTypeSize(unsigned type);
// Components of one element of a declaration type (1-4).
unsigned declTypeComponents(unsigned type);

// The device-defined epilogue stages linked into every program are in
// ffp_epilogue.h.

// A unique, never reused id for shaders and fixed-function programs.
uint64_t nextShaderId();
} // namespace D3D9Impl
