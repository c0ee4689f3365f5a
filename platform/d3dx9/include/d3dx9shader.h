// D3DX shader compiler, assembler, disassembler and constant tables.
//
// HLSL compiles to our HLSL container (platform/README.md, "Shader container"),
// not to Direct3D bytecode; assembly gives Direct3D 9 bytecode. The device's
// CreateVertexShader/CreatePixelShader accept both. Messages have the form
// "<name>(line,col): error Xnnnn: text"; programs over a profile limit fail with
// error X5608 (pixel) or X4502 (vertex).
#pragma once

#include "d3dx9core.h"

#define D3DXSHADER_DEBUG (1 << 0)
#define D3DXSHADER_SKIPVALIDATION (1 << 1)
#define D3DXSHADER_SKIPOPTIMIZATION (1 << 2)
#define D3DXSHADER_PACKMATRIX_ROWMAJOR (1 << 3)
#define D3DXSHADER_PACKMATRIX_COLUMNMAJOR (1 << 4)

typedef LPCSTR D3DXHANDLE;

typedef struct _D3DXMACRO
{
    LPCSTR Name;
    LPCSTR Definition;
} D3DXMACRO;
typedef D3DXMACRO* LPD3DXMACRO;

// Include handlers are not supported: pass null.
struct ID3DXInclude;
typedef ID3DXInclude* LPD3DXINCLUDE;

typedef enum _D3DXREGISTER_SET
{
    D3DXRS_BOOL,
    D3DXRS_INT4,
    D3DXRS_FLOAT4,
    D3DXRS_SAMPLER,
    D3DXRS_FORCE_DWORD = 0x7fffffff
} D3DXREGISTER_SET;

typedef enum _D3DXPARAMETER_CLASS
{
    D3DXPC_SCALAR,
    D3DXPC_VECTOR,
    D3DXPC_MATRIX_ROWS,
    D3DXPC_MATRIX_COLUMNS,
    D3DXPC_OBJECT,
    D3DXPC_STRUCT,
    D3DXPC_FORCE_DWORD = 0x7fffffff
} D3DXPARAMETER_CLASS;

typedef enum _D3DXPARAMETER_TYPE
{
    D3DXPT_VOID,
    D3DXPT_BOOL,
    D3DXPT_INT,
    D3DXPT_FLOAT,
    D3DXPT_STRING,
    D3DXPT_TEXTURE,
    D3DXPT_TEXTURE1D,
    D3DXPT_TEXTURE2D,
    D3DXPT_TEXTURE3D,
    D3DXPT_TEXTURECUBE,
    D3DXPT_SAMPLER,
    D3DXPT_SAMPLER1D,
    D3DXPT_SAMPLER2D,
    D3DXPT_SAMPLER3D,
    D3DXPT_SAMPLERCUBE,
    D3DXPT_FORCE_DWORD = 0x7fffffff
} D3DXPARAMETER_TYPE;

typedef struct _D3DXCONSTANTTABLE_DESC
{
    LPCSTR Creator;
    DWORD Version;
    UINT Constants;
} D3DXCONSTANTTABLE_DESC;

typedef struct _D3DXCONSTANT_DESC
{
    LPCSTR Name;
    D3DXREGISTER_SET RegisterSet;
    UINT RegisterIndex;
    UINT RegisterCount;
    D3DXPARAMETER_CLASS Class;
    D3DXPARAMETER_TYPE Type;
    UINT Rows;
    UINT Columns;
    UINT Elements;
    UINT StructMembers;
    UINT Bytes;
    LPCVOID DefaultValue;
} D3DXCONSTANT_DESC;

// The constants a program really reads, sorted by name. Handles are valid as
// long as the table; a name may be passed wherever a handle is expected.
struct ID3DXConstantTable : public ID3DXBuffer
{
    STDMETHOD(GetDesc)(D3DXCONSTANTTABLE_DESC* desc) PURE;
    STDMETHOD(GetConstantDesc)(D3DXHANDLE constant, D3DXCONSTANT_DESC* desc, UINT* count) PURE;
    STDMETHOD_(UINT, GetSamplerIndex)(D3DXHANDLE constant) PURE;
    // The index-th top-level constant (`parent` must be null), or null.
    STDMETHOD_(D3DXHANDLE, GetConstant)(D3DXHANDLE parent, UINT index) PURE;
    STDMETHOD_(D3DXHANDLE, GetConstantByName)(D3DXHANDLE parent, LPCSTR name) PURE;
    STDMETHOD_(D3DXHANDLE, GetConstantElement)(D3DXHANDLE constant, UINT index) PURE;
    STDMETHOD(SetDefaults)(LPDIRECT3DDEVICE9 device) PURE;
    STDMETHOD(SetBool)(LPDIRECT3DDEVICE9 device, D3DXHANDLE constant, BOOL b) PURE;
    STDMETHOD(SetInt)(LPDIRECT3DDEVICE9 device, D3DXHANDLE constant, INT n) PURE;
    STDMETHOD(SetFloat)(LPDIRECT3DDEVICE9 device, D3DXHANDLE constant, FLOAT f) PURE;
    STDMETHOD(SetFloatArray)(LPDIRECT3DDEVICE9 device, D3DXHANDLE constant, const FLOAT* f, UINT count) PURE;
    STDMETHOD(SetVector)(LPDIRECT3DDEVICE9 device, D3DXHANDLE constant, const FLOAT* vector4) PURE;
    // `matrix` is row-major 4x4 (D3DMATRIX order).
    STDMETHOD(SetMatrix)(LPDIRECT3DDEVICE9 device, D3DXHANDLE constant, const D3DMATRIX* matrix) PURE;
};
typedef ID3DXConstantTable* LPD3DXCONSTANTTABLE;

HRESULT WINAPI D3DXCompileShader(LPCSTR srcData, UINT srcDataLen, const D3DXMACRO* defines,
                                 LPD3DXINCLUDE include, LPCSTR functionName, LPCSTR profile, DWORD flags,
                                 LPD3DXBUFFER* shader, LPD3DXBUFFER* errorMsgs,
                                 LPD3DXCONSTANTTABLE* constantTable);
// Reads the file from disk only; the name appears in messages.
HRESULT WINAPI D3DXCompileShaderFromFileA(LPCSTR srcFile, const D3DXMACRO* defines, LPD3DXINCLUDE include,
                                          LPCSTR functionName, LPCSTR profile, DWORD flags,
                                          LPD3DXBUFFER* shader, LPD3DXBUFFER* errorMsgs,
                                          LPD3DXCONSTANTTABLE* constantTable);
// Direct3D assembly ("vs.1.1", "ps_2_0", ...) or a container's text form.
HRESULT WINAPI D3DXAssembleShader(LPCSTR srcData, UINT srcDataLen, const D3DXMACRO* defines,
                                  LPD3DXINCLUDE include, DWORD flags, LPD3DXBUFFER* shader,
                                  LPD3DXBUFFER* errorMsgs);
HRESULT WINAPI D3DXAssembleShaderFromFileA(LPCSTR srcFile, const D3DXMACRO* defines, LPD3DXINCLUDE include,
                                           DWORD flags, LPD3DXBUFFER* shader, LPD3DXBUFFER* errorMsgs);
// Text that D3DXAssembleShader accepts back and that builds the same program.
// Colour coding and comments are not supported (ignored).
HRESULT WINAPI D3DXDisassembleShader(const DWORD* shader, BOOL enableColorCode, LPCSTR comments,
                                     LPD3DXBUFFER* disassembly);
HRESULT WINAPI D3DXGetShaderConstantTable(const DWORD* function, LPD3DXCONSTANTTABLE* constantTable);
DWORD WINAPI D3DXGetShaderVersion(const DWORD* function);
UINT WINAPI D3DXGetShaderSize(const DWORD* function);
