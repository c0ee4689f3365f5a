// ID3DXConstantTable over a translated program's constant list.
#pragma once

#include "buffer.h"
#include "d3dx9shader.h"

#include "shadertrans/shadertrans.h"

#include <deque>
#include <string>
#include <vector>

namespace D3DXStandIn
{

class ConstantTable : public RefCounted<ID3DXConstantTable>
{
public:
    ConstantTable(uint32_t version, std::vector<ShaderTrans::Constant> constants);

    LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return m_blob.data(); }
    DWORD STDMETHODCALLTYPE GetBufferSize() override { return DWORD(m_blob.size()); }
    HRESULT STDMETHODCALLTYPE GetDesc(D3DXCONSTANTTABLE_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE GetConstantDesc(D3DXHANDLE constant, D3DXCONSTANT_DESC* desc,
                                              UINT* count) override;
    UINT STDMETHODCALLTYPE GetSamplerIndex(D3DXHANDLE constant) override;
    D3DXHANDLE STDMETHODCALLTYPE GetConstant(D3DXHANDLE parent, UINT index) override;
    D3DXHANDLE STDMETHODCALLTYPE GetConstantByName(D3DXHANDLE parent, LPCSTR name) override;
    D3DXHANDLE STDMETHODCALLTYPE GetConstantElement(D3DXHANDLE constant, UINT index) override;
    HRESULT STDMETHODCALLTYPE SetDefaults(LPDIRECT3DDEVICE9 device) override;
    HRESULT STDMETHODCALLTYPE SetBool(LPDIRECT3DDEVICE9 device, D3DXHANDLE constant, BOOL b) override;
    HRESULT STDMETHODCALLTYPE SetInt(LPDIRECT3DDEVICE9 device, D3DXHANDLE constant, INT n) override;
    HRESULT STDMETHODCALLTYPE SetFloat(LPDIRECT3DDEVICE9 device, D3DXHANDLE constant, FLOAT f) override;
    HRESULT STDMETHODCALLTYPE SetFloatArray(LPDIRECT3DDEVICE9 device, D3DXHANDLE constant, const FLOAT* f,
                                            UINT count) override;
    HRESULT STDMETHODCALLTYPE SetVector(LPDIRECT3DDEVICE9 device, D3DXHANDLE constant,
                                        const FLOAT* v) override;
    HRESULT STDMETHODCALLTYPE SetMatrix(LPDIRECT3DDEVICE9 device, D3DXHANDLE constant,
                                        const D3DMATRIX* matrix) override;

private:
    struct Entry
    {
        ShaderTrans::Constant constant;
        std::string name; // "name" or "name[i]"; its c_str() is the handle
        UINT parent;      // index of the top-level constant
        bool isElement;
    };
    uint32_t m_version;
    std::deque<Entry> m_entries; // top-level constants first; elements appended on demand
    size_t m_topLevel;
    std::vector<uint8_t> m_blob;

    Entry* find(D3DXHANDLE handle);
    // Writes `values` (rows of the constant's value in row-major order, each
    // padded to four floats) to the device registers of `e`.
    HRESULT writeFloats(IDirect3DDevice9* device, const Entry& e, const std::vector<float>& rowMajor,
                        UINT rows, UINT columns);
};

} // namespace D3DXStandIn
