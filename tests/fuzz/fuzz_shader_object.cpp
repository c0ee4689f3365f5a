// Fuzz target: precompiled shader objects (.vso, .pso).
//
// Follows what the device layer does with the bytes of an object file,
// without a device: the words within the file's size are walked first (a
// program that does not end inside the file is refused there), then the
// program is disassembled and its constant table read through D3DX, as the
// layer describes a loaded object, and translated as the device does when it
// creates the shader. The D3DX calls take no size, as on the original
// platform: they are reached only for a program whose size was checked.
#include "fuzz_support.h"

#include "shadertrans/shadertrans.h"

#include <d3dx9.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The layer keeps whole words of the file; they end at an unreadable page.
    const size_t bytes = size / sizeof(DWORD) * sizeof(DWORD);
    if (bytes == 0)
        return 0;
    Fuzz::CGuardedBytes guarded(data, bytes);
    const DWORD* code = reinterpret_cast<const DWORD*>(guarded.data());
    const size_t programBytes = ShaderTrans::programSize(code, bytes);
    if (programBytes == 0)
        return 0; // "Couldn't read shader object file ..."
    LF_FUZZ_CHECK(programBytes <= bytes);

    ID3DXBuffer* text = nullptr;
    if (SUCCEEDED(D3DXDisassembleShader(code, FALSE, nullptr, &text)))
        text->Release();
    ID3DXConstantTable* table = nullptr;
    if (SUCCEEDED(D3DXGetShaderConstantTable(code, &table)))
    {
        D3DXCONSTANTTABLE_DESC tableDesc{};
        table->GetDesc(&tableDesc);
        for (UINT i = 0; i < tableDesc.Constants; ++i)
        {
            D3DXHANDLE handle = table->GetConstant(nullptr, i);
            D3DXCONSTANT_DESC desc{};
            UINT count = 1;
            if (handle && SUCCEEDED(table->GetConstantDesc(handle, &desc, &count)) && desc.Name)
                LF_FUZZ_CHECK(std::strlen(desc.Name) < 65536);
        }
        table->Release();
    }
    ShaderTrans::Program program;
    std::string error;
    ShaderTrans::translate(code, bytes, program, error);
    return 0;
}
