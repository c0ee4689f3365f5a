// Shader objects, vertex declarations and the device's epilogue stages.
#include "shaders.h"
#include "exit_guard.h"

#include "device.h"

#include <atomic>
#include <cstring>

namespace D3D9Impl
{
// Implements the COM objects for shaders and vertex declarations, plus the helpers that turn a
// flexible vertex format into declaration elements. A shader keeps its translated program, GL
// stage and original tokens, and builds further fragment stages on demand for depth textures.
// Stages are told apart by ids from one atomic counter that starts at 1, so 0 can mark a form
// without a stage. Shaders and declarations report their creation and destruction to the device,
// which must therefore outlive them.
uint64_t nextShaderId()
{
    static std::atomic<uint64_t> next{1};
    return next++;
}

template <class I>
CShader<I>::CShader(CDevice* device, ShaderTrans::Program program, GLuint stage, std::vector<DWORD> code)
    : m_device(device), m_program(std::move(program)), m_stage(stage), m_code(std::move(code)),
      m_id(nextShaderId())
{
    m_device->childCreated(D3DPOOL_MANAGED, false);
}

// Once exit has begun the GL work is skipped, but the device is still told that its child is gone.
template <class I> CShader<I>::~CShader()
{
    if (!exitBegun())
    {
        // glDeleteShader acts on the current context, so the device's context has to be current
        // first.
        m_device->makeCurrent();
        // The device hears of the id while the GL stage still exists; the depth forms below follow
        // the same order.
        m_device->shaderDestroyed(m_id);
        glDeleteShader(m_stage);
        for (const Form& f : m_depthForms)
            if (f.stage)
            {
                m_device->shaderDestroyed(f.id);
                glDeleteShader(f.stage);
            }
    }
    m_device->childDestroyed(D3DPOOL_MANAGED, false);
}

// Looks for the mask among the forms already built, and translates and compiles only when it is
// new. Stage and id are written on failure too, so callers must go by the return value.
template <class I> bool CShader<I>::depthForm(uint32_t mask, GLuint& stage, uint64_t& id)
{
    for (const Form& f : m_depthForms)
        if (f.mask == mask)
        {
            stage = f.stage;
            id = f.id;
            return f.stage != 0;
        }
    bool offered = false;
    const std::string glsl = ShaderTrans::glslForDepthSamplers(m_program, mask, offered);
    Form form = {mask, 0, 0};
    if (offered)
    {
        form.stage = m_device->compileStage(GL_FRAGMENT_SHADER, glsl, "pixel shader (depth textures)");
        form.id = nextShaderId();
    }
    // Failures are stored as well, with stage 0, so a mask that gave no form is not translated
    // again on later calls.
    m_depthForms.push_back(form);
    stage = form.stage;
    id = form.id;
    return form.stage != 0;
}

template <class I> HRESULT CShader<I>::GetDevice(IDirect3DDevice9** device)
{
    if (!device)
        return D3DERR_INVALIDCALL;
    *device = m_device;
    // The caller receives its own reference and must release it.
    m_device->AddRef();
    return D3D_OK;
}

// Meant to be called twice: a null data pointer yields the size in bytes, then a buffer of at
// least that size receives the tokens. Ten tokens give 40 bytes.
template <class I> HRESULT CShader<I>::GetFunction(void* data, UINT* size)
{
    if (!size)
        return D3DERR_INVALIDCALL;
    const UINT bytes = UINT(m_code.size() * sizeof(DWORD));
    if (!data)
    {
        *size = bytes;
        return D3D_OK;
    }
    if (*size < bytes)
        return D3DERR_INVALIDCALL;
    memcpy(data, m_code.data(), bytes);
    *size = bytes;
    return D3D_OK;
}

// The template's members are defined in this source file, so other files can link to them only
// through these two instantiations.
template class CShader<IDirect3DVertexShader9>;
template class CShader<IDirect3DPixelShader9>;

CVertexDeclaration::CVertexDeclaration(CDevice* device, std::vector<D3DVERTEXELEMENT9> elements)
    : m_device(device), m_elements(std::move(elements))
{
    m_device->childCreated(D3DPOOL_MANAGED, false);
}

CVertexDeclaration::~CVertexDeclaration()
{
    m_device->childDestroyed(D3DPOOL_MANAGED, false);
}

HRESULT CVertexDeclaration::GetDevice(IDirect3DDevice9** device)
{
    if (!device)
        return D3DERR_INVALIDCALL;
    *device = m_device;
    m_device->AddRef();
    return D3D_OK;
}

// The count is only written, not read as a capacity, so the array must have room for the elements
// and the end marker: three elements need four entries.
HRESULT CVertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count)
{
    if (!count)
        return D3DERR_INVALIDCALL;
    const UINT total = UINT(m_elements.size() + 1);
    if (elements)
    {
        memcpy(elements, m_elements.data(), m_elements.size() * sizeof(D3DVERTEXELEMENT9));
        elements[m_elements.size()] = D3DDECL_END();
    }
    *count = total;
    return D3D_OK;
}

// The result also moves the running offset in elementsOfFvf; a type that yields 0 would leave it
// where it is.
unsigned declTypeSize(unsigned type)
{
    switch (type)
    {
    case D3DDECLTYPE_FLOAT1:
    case D3DDECLTYPE_D3DCOLOR:
    case D3DDECLTYPE_UBYTE4:
    case D3DDECLTYPE_UBYTE4N:
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_UDEC3:
    case D3DDECLTYPE_DEC3N:
    case D3DDECLTYPE_FLOAT16_2:
        return 4;
    case D3DDECLTYPE_FLOAT2:
    case D3DDECLTYPE_SHORT4:
    case D3DDECLTYPE_SHORT4N:
    case D3DDECLTYPE_USHORT4N:
    case D3DDECLTYPE_FLOAT16_4:
        return 8;
    case D3DDECLTYPE_FLOAT3:
        return 12;
    case D3DDECLTYPE_FLOAT4:
        return 16;
    default:
        return 0;
    }
}

// Packed types count by component, not by size: UDEC3 takes 4 bytes but has three. Unlisted types,
// D3DCOLOR and UBYTE4 among them, fall to 4.
unsigned declTypeComponents(unsigned type)
{
    switch (type)
    {
    case D3DDECLTYPE_FLOAT1:
        return 1;
    case D3DDECLTYPE_FLOAT2:
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_FLOAT16_2:
        return 2;
    case D3DDECLTYPE_FLOAT3:
    case D3DDECLTYPE_UDEC3:
    case D3DDECLTYPE_DEC3N:
        return 3;
    default:
        return 4;
    }
}

// Appends elements in the fixed order of FVF vertex data, so the order of the tests below sets the
// offsets. On false, out may already hold some elements and must not be used.
bool elementsOfFvf(DWORD fvf, std::vector<D3DVERTEXELEMENT9>& out)
{
    out.clear();
    WORD offset = 0;
    auto add = [&](BYTE type, BYTE usage, BYTE index)
    {
        out.push_back({0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index});
        offset = WORD(offset + declTypeSize(type));
    };
    const DWORD position = fvf & D3DFVF_POSITION_MASK;
    int weights = 0;
    switch (position)
    {
    case 0:
        break;
    case D3DFVF_XYZ:
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
        break;
    case D3DFVF_XYZRHW:
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0);
        break;
    case D3DFVF_XYZW:
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0);
        break;
    case D3DFVF_XYZB1:
    case D3DFVF_XYZB2:
    case D3DFVF_XYZB3:
    case D3DFVF_XYZB4:
    case D3DFVF_XYZB5:
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
        // The XYZB codes step by 2 from XYZB1 (6), so XYZB3 (10) gives (10 - 6) / 2 + 1 = 3
        // weights.
        weights = int((position - D3DFVF_XYZB1) / 2 + 1);
        break;
    default:
        return false;
    }
    if (weights > 0)
    {
        // A last-beta flag turns the final weight into packed indices. XYZB3 with LASTBETA_UBYTE4
        // becomes a FLOAT2 weight at offset 12 and UBYTE4 indices at 20, and the next element
        // starts at 24.
        const bool lastIsIndices = (fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) != 0;
        const int floats = lastIsIndices ? weights - 1 : weights;
        if (floats > 0)
            add(BYTE(D3DDECLTYPE_FLOAT1 + floats - 1), D3DDECLUSAGE_BLENDWEIGHT, 0);
        if (lastIsIndices)
            add((fvf & D3DFVF_LASTBETA_UBYTE4) ? D3DDECLTYPE_UBYTE4 : D3DDECLTYPE_D3DCOLOR,
                D3DDECLUSAGE_BLENDINDICES, 0);
    }
    if (fvf & D3DFVF_NORMAL)
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
    if (fvf & D3DFVF_PSIZE)
        add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0);
    if (fvf & D3DFVF_DIFFUSE)
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
    if (fvf & D3DFVF_SPECULAR)
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
    const unsigned texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    if (texCount > 8)
        return false;
    for (unsigned i = 0; i < texCount; ++i)
    {
        // Each texture coordinate set has two bits from bit 16 up. Their codes are not in order of
        // size: 0 means two floats, 1 three, 2 four and 3 one, hence the table.
        const unsigned size = (fvf >> (i * 2 + 16)) & 3;
        static const BYTE types[4] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4,
                                      D3DDECLTYPE_FLOAT1};
        add(types[size], D3DDECLUSAGE_TEXCOORD, BYTE(i));
    }
    return true;
}

} // namespace D3D9Impl
