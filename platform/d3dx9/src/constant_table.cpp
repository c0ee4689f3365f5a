/*
 * Answers queries about a shader's constants and writes their values to the device registers
 * assigned to them. Construction serialises the list once into a binary table and keeps an entry
 * for each constant; entries for array elements are added when first asked for. A handle is the
 * address of an entry's name, and find turns it back into the entry. The value setters end in
 * writeFloats, which takes row-major floats, lays them out by register and picks the device call
 * by shader kind and register set.
 */
#include "constant_table.h"

#include <cstring>

namespace D3DXStandIn
{
namespace
{

// The table in Direct3D's "CTAB" layout, for GetBufferPointer.
std::vector<uint8_t> makeBlob(uint32_t version, const std::vector<ShaderTrans::Constant>& constants)
{
    std::vector<uint8_t> b;
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    auto put16 = [&](size_t at, uint32_t v)
    {
        uint16_t x = uint16_t(v);
        std::memcpy(&b[at], &x, 2);
    };
    size_t n = constants.size();
    // A 28-byte header, then 20 bytes per constant, 16 per type, then the strings. With two
    // constants the infos start at 28, the types at 68 and the strings at 100. Fields not written
    // below stay 0 from the resize.
    size_t infoAt = 28, typeAt = infoAt + 20 * n, stringsAt = typeAt + 16 * n;
    b.resize(stringsAt, 0);
    put32(0, 28);
    put32(8, version);
    put32(12, uint32_t(n));
    put32(16, uint32_t(infoAt));
    // Appends a terminated string, padded to four bytes, and returns its offset from the start of
    // the table: "abcd" takes eight bytes. Growing b can move its storage, so the put helpers
    // index b afresh on each call.
    auto addString = [&](const std::string& s)
    {
        size_t at = b.size();
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        while (b.size() % 4)
            b.push_back(0);
        return uint32_t(at);
    };
    for (size_t i = 0; i < n; ++i)
    {
        const ShaderTrans::Constant& c = constants[i];
        uint32_t nameAt = addString(c.name);
        size_t e = infoAt + 20 * i, t = typeAt + 16 * i;
        put32(e, nameAt);
        put16(e + 4, uint32_t(c.set));
        put16(e + 6, c.registerIndex);
        put16(e + 8, c.registerCount);
        put32(e + 12, uint32_t(t));
        put16(t, uint32_t(c.parameterClass));
        put16(t + 2, uint32_t(c.type));
        put16(t + 4, c.rows);
        put16(t + 6, c.columns);
        put16(t + 8, c.elements);
    }
    put32(4, addString("Lumenfold HLSL compiler"));
    // 0xFFFF in the high half marks a pixel shader: 0xFFFF0300 gives "ps_3_0", 0xFFFE0200 gives
    // "vs_2_0".
    std::string target = version >> 16 == 0xFFFFu ? "ps_" : "vs_";
    target += std::to_string((version >> 8) & 0xFF) + "_" + std::to_string(version & 0xFF);
    put32(24, addString(target));
    return b;
}

uint32_t registersPerElement(const ShaderTrans::Constant& c)
{
    // Eight registers over two elements give four each; the test keeps a zero element count out of
    // the division.
    return c.elements ? c.registerCount / c.elements : c.registerCount;
}

} // namespace

ConstantTable::ConstantTable(uint32_t version, std::vector<ShaderTrans::Constant> constants)
    : m_version(version), m_topLevel(constants.size()), m_blob(makeBlob(version, constants))
{
    for (size_t i = 0; i < constants.size(); ++i)
        m_entries.push_back({constants[i], constants[i].name, UINT(i), false});
}

// Accepts a handle given out by this table or a plain name. Addresses are compared first, over all
// entries; the text is then compared with top-level names only, so an element resolves only
// through the handle from GetConstantElement.
ConstantTable::Entry* ConstantTable::find(D3DXHANDLE handle)
{
    if (!handle)
        return nullptr;
    for (Entry& e : m_entries)
        if (e.name.c_str() == handle)
            return &e;
    for (size_t i = 0; i < m_topLevel; ++i)
        if (m_entries[i].name == handle)
            return &m_entries[i];
    return nullptr;
}

HRESULT ConstantTable::GetDesc(D3DXCONSTANTTABLE_DESC* desc)
{
    if (!desc)
        return D3DERR_INVALIDCALL;
    desc->Creator = "Lumenfold HLSL compiler";
    desc->Version = m_version;
    desc->Constants = UINT(m_topLevel);
    return S_OK;
}

HRESULT ConstantTable::GetConstantDesc(D3DXHANDLE handle, D3DXCONSTANT_DESC* desc, UINT* count)
{
    Entry* e = find(handle);
    // count is required, but desc may be null, or *count 0, to learn the number of descriptions
    // without having one filled in.
    if (!e || !count)
        return D3DERR_INVALIDCALL;
    if (desc && *count >= 1)
    {
        const ShaderTrans::Constant& c = e->constant;
        desc->Name = e->name.c_str();
        desc->RegisterSet = D3DXREGISTER_SET(c.set);
        desc->RegisterIndex = c.registerIndex;
        desc->RegisterCount = c.registerCount;
        desc->Class = D3DXPARAMETER_CLASS(c.parameterClass);
        desc->Type = D3DXPARAMETER_TYPE(c.type);
        desc->Rows = c.rows;
        desc->Columns = c.columns;
        desc->Elements = c.elements;
        desc->StructMembers = 0;
        desc->Bytes = c.bytes;
        desc->DefaultValue = nullptr;
    }
    *count = 1;
    return S_OK;
}

UINT ConstantTable::GetSamplerIndex(D3DXHANDLE handle)
{
    Entry* e = find(handle);
    // Register 0 is a valid sampler index, so failure is reported as UINT(-1).
    if (!e || e->constant.set != ShaderTrans::RegisterSet::Sampler)
        return UINT(-1);
    return e->constant.registerIndex;
}

D3DXHANDLE ConstantTable::GetConstant(D3DXHANDLE parent, UINT index)
{
    if (parent)
        return nullptr; // no structures
    return index < m_topLevel ? m_entries[index].name.c_str() : nullptr;
}

D3DXHANDLE ConstantTable::GetConstantByName(D3DXHANDLE parent, LPCSTR name)
{
    if (parent || !name)
        return nullptr;
    for (size_t i = 0; i < m_topLevel; ++i)
        if (m_entries[i].name == name)
            return m_entries[i].name.c_str();
    return nullptr;
}

D3DXHANDLE ConstantTable::GetConstantElement(D3DXHANDLE handle, UINT index)
{
    Entry* e = find(handle);
    if (!e || e->isElement || index >= e->constant.elements)
        return nullptr;
    std::string name = e->name + "[" + std::to_string(index) + "]";
    // An element asked for before keeps its entry, so repeated calls return the same handle and
    // add nothing.
    for (Entry& x : m_entries)
        if (x.isElement && x.name == name)
            return x.name.c_str();
    ShaderTrans::Constant c = e->constant;
    // Narrows the copy to one element: with 8 registers from 10 and 2 elements, index 1 gets
    // registers 14 to 17.
    uint32_t per = registersPerElement(c);
    c.name = name;
    c.registerIndex += per * index;
    c.registerCount = per;
    c.bytes = c.elements ? c.bytes / c.elements : c.bytes;
    c.elements = 1;
    UINT parent = e->parent;
    // A deque's push_back leaves existing entries in place, so handles already given out stay
    // valid, even for short names stored inside the string object.
    m_entries.push_back({c, name, parent, true});
    return m_entries.back().name.c_str();
}

HRESULT ConstantTable::SetDefaults(LPDIRECT3DDEVICE9 device)
{
    // Our compiler keeps no initial values.
    return device ? S_OK : D3DERR_INVALIDCALL;
}

HRESULT ConstantTable::writeFloats(IDirect3DDevice9* device, const Entry& e, const std::vector<float>& v,
                                   UINT rows, UINT columns)
{
    const ShaderTrans::Constant& c = e.constant;
    bool pixel = (m_version >> 16) == 0xFFFFu;
    // Covers the constant's whole register range, so components without a supplied value are sent
    // as 0.
    std::vector<float> regs(size_t(c.registerCount) * 4, 0.0f);
    uint32_t per = registersPerElement(c);
    uint32_t elementValues = rows * columns;
    for (uint32_t el = 0; el * elementValues < v.size() && el < c.elements; ++el)
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t col = 0; col < columns; ++col)
            {
                size_t src = size_t(el) * elementValues + r * columns + col;
                if (src >= v.size())
                    continue;
                // Row-major matrices keep a row per register, the others a column.
                bool byRows = c.parameterClass != ShaderTrans::ParameterClass::MatrixColumns;
                // In a 4x4 matrix, row 1, column 2 is v[6]. Kept by rows it goes to register 1,
                // component 2; kept by columns, to register 2, component 1. Values past the
                // constant's registers are dropped.
                uint32_t reg = el * per + (byRows ? r : col);
                uint32_t comp = byRows ? col : r;
                if (reg < c.registerCount && comp < 4)
                    regs[size_t(reg) * 4 + comp] = v[src];
            }
    if (c.set == ShaderTrans::RegisterSet::Float4)
        return pixel ? device->SetPixelShaderConstantF(c.registerIndex, regs.data(), c.registerCount)
                     : device->SetVertexShaderConstantF(c.registerIndex, regs.data(), c.registerCount);
    if (c.set == ShaderTrans::RegisterSet::Int4)
    {
        // The conversion drops the fraction: 2.9 becomes 2.
        std::vector<int> ints(regs.size());
        for (size_t i = 0; i < regs.size(); ++i)
            ints[i] = int(regs[i]);
        return pixel ? device->SetPixelShaderConstantI(c.registerIndex, ints.data(), c.registerCount)
                     : device->SetVertexShaderConstantI(c.registerIndex, ints.data(), c.registerCount);
    }
    if (c.set == ShaderTrans::RegisterSet::Bool)
    {
        // Boolean registers hold a single value, taken from the first of the four components.
        std::vector<BOOL> bools(c.registerCount);
        for (size_t i = 0; i < bools.size(); ++i)
            bools[i] = regs[i * 4] != 0.0f;
        return pixel ? device->SetPixelShaderConstantB(c.registerIndex, bools.data(), c.registerCount)
                     : device->SetVertexShaderConstantB(c.registerIndex, bools.data(), c.registerCount);
    }
    return D3DERR_INVALIDCALL;
}

HRESULT ConstantTable::SetBool(LPDIRECT3DDEVICE9 device, D3DXHANDLE h, BOOL b)
{
    return SetFloat(device, h, b ? 1.0f : 0.0f);
}

HRESULT ConstantTable::SetInt(LPDIRECT3DDEVICE9 device, D3DXHANDLE h, INT n)
{
    return SetFloat(device, h, FLOAT(n));
}

HRESULT ConstantTable::SetFloat(LPDIRECT3DDEVICE9 device, D3DXHANDLE h, FLOAT f)
{
    return SetFloatArray(device, h, &f, 1);
}

HRESULT ConstantTable::SetFloatArray(LPDIRECT3DDEVICE9 device, D3DXHANDLE h, const FLOAT* f, UINT count)
{
    Entry* e = find(h);
    // A null f passes only with a count of 0. Samplers have no values to set.
    if (!device || !e || (!f && count) || e->constant.set == ShaderTrans::RegisterSet::Sampler)
        return D3DERR_INVALIDCALL;
    return writeFloats(device, *e, std::vector<float>(f, f + count), e->constant.rows, e->constant.columns);
}

HRESULT ConstantTable::SetVector(LPDIRECT3DDEVICE9 device, D3DXHANDLE h, const FLOAT* v)
{
    Entry* e = find(h);
    if (!device || !e || !v || e->constant.set == ShaderTrans::RegisterSet::Sampler)
        return D3DERR_INVALIDCALL;
    // v must point to at least `columns` floats; they are passed on as a single row.
    return writeFloats(device, *e, std::vector<float>(v, v + e->constant.columns), 1, e->constant.columns);
}

HRESULT ConstantTable::SetMatrix(LPDIRECT3DDEVICE9 device, D3DXHANDLE h, const D3DMATRIX* m)
{
    Entry* e = find(h);
    if (!device || !e || !m || e->constant.set == ShaderTrans::RegisterSet::Sampler)
        return D3DERR_INVALIDCALL;
    UINT rows = e->constant.rows, cols = e->constant.columns;
    std::vector<float> v;
    // Takes only the declared part of the 4x4 source: a 4-row, 3-column constant gets 12 values,
    // three from each row.
    for (UINT r = 0; r < rows && r < 4; ++r)
        for (UINT c = 0; c < cols && c < 4; ++c)
            v.push_back(m->m[r][c]);
    return writeFloats(device, *e, v, rows, cols);
}

} // namespace D3DXStandIn
