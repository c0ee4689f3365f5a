// D3DX meshes: an indexed triangle list (16-bit indices) in MANAGED buffers,
// one subset. Creation and DrawSubset use the device only through its
// IDirect3DDevice9 methods.
#pragma once

#include "d3dx9core.h"

#define D3DXMESH_32BIT 0x001
#define D3DXMESH_MANAGED 0x220

struct ID3DXMesh : public IUnknown
{
    // Sets the FVF, stream 0 and the indices, draws the subset's triangles, and
    // puts back the vertex declaration, stream 0 and indices it found.
    STDMETHOD(DrawSubset)(DWORD attribId) PURE;
    STDMETHOD_(DWORD, GetNumFaces)() PURE;
    STDMETHOD_(DWORD, GetNumVertices)() PURE;
    STDMETHOD_(DWORD, GetFVF)() PURE;
    STDMETHOD_(DWORD, GetNumBytesPerVertex)() PURE;
    STDMETHOD_(DWORD, GetOptions)() PURE;
    STDMETHOD(GetDevice)(LPDIRECT3DDEVICE9* device) PURE;
    // Both add a reference to the buffer they return.
    STDMETHOD(GetVertexBuffer)(LPDIRECT3DVERTEXBUFFER9* vb) PURE;
    STDMETHOD(GetIndexBuffer)(LPDIRECT3DINDEXBUFFER9* ib) PURE;
    STDMETHOD(LockVertexBuffer)(DWORD flags, LPVOID* data) PURE;
    STDMETHOD(UnlockVertexBuffer)() PURE;
    STDMETHOD(LockIndexBuffer)(DWORD flags, LPVOID* data) PURE;
    STDMETHOD(UnlockIndexBuffer)() PURE;
};
typedef ID3DXMesh* LPD3DXMESH;

// Cylinder centred on the origin along z: radius1 at -length/2, radius2 at
// +length/2 (a zero radius makes a cone, with no cap there). FVF XYZ|NORMAL.
// `adjacency` is not produced and must be null.
HRESULT WINAPI D3DXCreateCylinder(LPDIRECT3DDEVICE9 device, FLOAT radius1, FLOAT radius2, FLOAT length,
                                  UINT slices, UINT stacks, LPD3DXMESH* mesh, LPD3DXBUFFER* adjacency);
// Box centred on the origin, 24 vertices with face normals. FVF XYZ|NORMAL.
HRESULT WINAPI D3DXCreateBox(LPDIRECT3DDEVICE9 device, FLOAT width, FLOAT height, FLOAT depth,
                             LPD3DXMESH* mesh, LPD3DXBUFFER* adjacency);
