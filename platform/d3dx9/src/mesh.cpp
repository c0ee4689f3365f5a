// Cylinder and box meshes: XYZ|NORMAL vertices, 16-bit triangle lists, front
// faces clockwise as Direct3D's default culling expects.
#include "d3dx9mesh.h"

#include "buffer.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{

// The order and size must match Mesh::fvf, position before normal, because this struct is copied
// raw into the vertex buffer and its size is the stream stride.
struct Vertex
{
    float p[3];
    float n[3];
};

// An indexed mesh with a single subset, 0. It takes over the caller's references to both buffers
// but adds its own to the device; the destructor gives back all three.
class Mesh : public D3DXStandIn::RefCounted<ID3DXMesh>
{
public:
    Mesh(IDirect3DDevice9* device, IDirect3DVertexBuffer9* vb, IDirect3DIndexBuffer9* ib, DWORD vertices,
         DWORD faces)
        : m_device(device), m_vb(vb), m_ib(ib), m_vertices(vertices), m_faces(faces)
    {
        // The device still belongs to the caller, so the mesh needs its own reference. The buffers
        // arrive with the one from their creation.
        m_device->AddRef();
    }

    HRESULT STDMETHODCALLTYPE DrawSubset(DWORD attribId) override
    {
        if (attribId != 0)
            return S_OK; // one subset: other ids draw nothing
        IDirect3DVertexDeclaration9* oldDecl = nullptr;
        IDirect3DVertexBuffer9* oldVb = nullptr;
        IDirect3DIndexBuffer9* oldIb = nullptr;
        UINT oldOffset = 0, oldStride = 0;
        DWORD oldFvf = 0;
        // Vertex format, stream 0 and indices are saved so that drawing leaves them as the caller
        // set them. Shaders, textures and transforms are used as currently set.
        m_device->GetFVF(&oldFvf);
        m_device->GetVertexDeclaration(&oldDecl);
        m_device->GetStreamSource(0, &oldVb, &oldOffset, &oldStride);
        m_device->GetIndices(&oldIb);

        m_device->SetFVF(fvf);
        m_device->SetStreamSource(0, m_vb, 0, sizeof(Vertex));
        m_device->SetIndices(m_ib);
        // The vertex range spans the whole buffer, since the subset uses all of it. The result is
        // held until the old state is back.
        HRESULT hr = m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_vertices, 0, m_faces);

        // SetFVF above replaced the current declaration, so the old one is put back if there was
        // one, and otherwise the old FVF code.
        if (oldDecl)
            m_device->SetVertexDeclaration(oldDecl);
        else
            m_device->SetFVF(oldFvf);
        m_device->SetStreamSource(0, oldVb, oldOffset, oldStride);
        m_device->SetIndices(oldIb);
        // The getters added a reference to each object they returned. These are dropped only after
        // restoring, which still needs the pointers; a pointer is null where nothing was bound.
        for (IUnknown* u :
             {static_cast<IUnknown*>(oldDecl), static_cast<IUnknown*>(oldVb), static_cast<IUnknown*>(oldIb)})
            if (u)
                u->Release();
        return hr;
    }
    DWORD STDMETHODCALLTYPE GetNumFaces() override { return m_faces; }
    DWORD STDMETHODCALLTYPE GetNumVertices() override { return m_vertices; }
    DWORD STDMETHODCALLTYPE GetFVF() override { return fvf; }
    DWORD STDMETHODCALLTYPE GetNumBytesPerVertex() override { return sizeof(Vertex); }
    // Matches the managed pool in which Builder::make creates both buffers.
    DWORD STDMETHODCALLTYPE GetOptions() override { return D3DXMESH_MANAGED; }
    HRESULT STDMETHODCALLTYPE GetDevice(LPDIRECT3DDEVICE9* device) override
    {
        if (!device)
            return D3DERR_INVALIDCALL;
        // The caller receives its own reference and must release it; the buffer getters below work
        // the same way.
        m_device->AddRef();
        *device = m_device;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetVertexBuffer(LPDIRECT3DVERTEXBUFFER9* vb) override
    {
        if (!vb)
            return D3DERR_INVALIDCALL;
        m_vb->AddRef();
        *vb = m_vb;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIndexBuffer(LPDIRECT3DINDEXBUFFER9* ib) override
    {
        if (!ib)
            return D3DERR_INVALIDCALL;
        m_ib->AddRef();
        *ib = m_ib;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE LockVertexBuffer(DWORD flags, LPVOID* data) override
    {
        // Offset 0 and size 0 lock the whole buffer, which must be unlocked before drawing.
        return m_vb->Lock(0, 0, data, flags);
    }
    HRESULT STDMETHODCALLTYPE UnlockVertexBuffer() override { return m_vb->Unlock(); }
    HRESULT STDMETHODCALLTYPE LockIndexBuffer(DWORD flags, LPVOID* data) override
    {
        return m_ib->Lock(0, 0, data, flags);
    }
    HRESULT STDMETHODCALLTYPE UnlockIndexBuffer() override { return m_ib->Unlock(); }

    // Also given to CreateVertexBuffer in Builder::make, so a change here has to go together with
    // Vertex.
    static constexpr DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL;

private:
    // Private, so outside code cannot delete a mesh directly and has to go through its reference
    // count.
    ~Mesh() override
    {
        m_vb->Release();
        m_ib->Release();
        m_device->Release();
    }

    IDirect3DDevice9* m_device;
    IDirect3DVertexBuffer9* m_vb;
    IDirect3DIndexBuffer9* m_ib;
    DWORD m_vertices, m_faces;
};

// Gathers geometry in memory: vertex() returns the index that triangle() takes, and make() uploads
// the result once the shape is complete.
class Builder
{
public:
    std::vector<Vertex> vertices;
    std::vector<uint16_t> indices;

    uint16_t vertex(float x, float y, float z, float nx, float ny, float nz)
    {
        vertices.push_back({{x, y, z}, {nx, ny, nz}});
        // Past 65536 vertices the index wraps to a smaller one that is still inside the vector;
        // make() then rejects the mesh by its vertex count.
        return uint16_t(vertices.size() - 1);
    }
    // Adds a triangle whose front (clockwise) side faces along `outward`.
    void triangle(uint16_t a, uint16_t b, uint16_t c, const float outward[3])
    {
        const float* pa = vertices[a].p;
        const float* pb = vertices[b].p;
        const float* pc = vertices[c].p;
        float u[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
        float v[3] = {pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
        // The cross product of two edges points to the side from which a, b, c appear clockwise in
        // left-handed space. For (0,0,0), (0,1,0), (1,0,0) it is (0, 0, -1), towards a viewer on
        // the -z side.
        float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        // Only the sign counts, so outward need not have unit length. Swapping two corners
        // reverses the winding.
        if (n[0] * outward[0] + n[1] * outward[1] + n[2] * outward[2] < 0)
            std::swap(b, c);
        indices.insert(indices.end(), {a, b, c});
    }

    HRESULT make(IDirect3DDevice9* device, LPD3DXMESH* mesh)
    {
        // Keeps the highest index at 65534, within 16 bits.
        if (vertices.size() > 65535)
            return D3DERR_INVALIDCALL;
        IDirect3DVertexBuffer9* vb = nullptr;
        IDirect3DIndexBuffer9* ib = nullptr;
        // Two bytes per index, as D3DFMT_INDEX16 requires.
        UINT vbBytes = UINT(vertices.size() * sizeof(Vertex)), ibBytes = UINT(indices.size() * 2);
        HRESULT hr =
            device->CreateVertexBuffer(vbBytes, D3DUSAGE_WRITEONLY, Mesh::fvf, D3DPOOL_MANAGED, &vb, nullptr);
        // Each step runs only if the previous ones succeeded, so a failure anywhere drops through
        // to the one cleanup block below.
        if (SUCCEEDED(hr))
            hr = device->CreateIndexBuffer(ibBytes, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib,
                                           nullptr);
        void* p = nullptr;
        if (SUCCEEDED(hr) && SUCCEEDED(hr = vb->Lock(0, 0, &p, 0)))
        {
            std::memcpy(p, vertices.data(), vbBytes);
            hr = vb->Unlock();
        }
        if (SUCCEEDED(hr) && SUCCEEDED(hr = ib->Lock(0, 0, &p, 0)))
        {
            std::memcpy(p, indices.data(), ibBytes);
            hr = ib->Unlock();
        }
        // Either buffer may already exist at this point, and no mesh has taken over its reference
        // yet.
        if (FAILED(hr))
        {
            if (vb)
                vb->Release();
            if (ib)
                ib->Release();
            return hr;
        }
        *mesh = new Mesh(device, vb, ib, DWORD(vertices.size()), DWORD(indices.size() / 3));
        // The buffers are not released here because the mesh now owns their references.
        return S_OK;
    }
};

} // namespace

HRESULT WINAPI D3DXCreateCylinder(LPDIRECT3DDEVICE9 device, FLOAT radius1, FLOAT radius2, FLOAT length,
                                  UINT slices, UINT stacks, LPD3DXMESH* mesh, LPD3DXBUFFER* adjacency)
{
    // No adjacency data is generated, so a request for it is refused. At least one stack is needed
    // because stacks is a divisor below.
    if (!device || !mesh || adjacency || radius1 < 0 || radius2 < 0 || length < 0 || slices < 2 || stacks < 1)
        return D3DERR_INVALIDCALL;
    *mesh = nullptr;
    Builder b;
    const float pi = 3.14159265358979f;
    // The solid is centred on the origin, with radius1 at the -z end and radius2 at the +z end.
    float z0 = -length / 2;
    // Side normals lean by the slope of the radius along z.
    float slope = length > 0 ? (radius1 - radius2) / length : 0.0f;
    // Together these form a unit normal that tilts towards the narrower end. Radii 2 and 1 over
    // length 1 give slope 1 and about 0.707 for both parts.
    float nzSide = slope / std::sqrt(1 + slope * slope), nrSide = 1 / std::sqrt(1 + slope * slope);
    // rings[s][i] is the vertex at stack s and slice i. Neighbouring quads share these vertices,
    // so the side is shaded smoothly.
    std::vector<std::vector<uint16_t>> rings(stacks + 1);
    for (UINT s = 0; s <= stacks; ++s)
    {
        float t = float(s) / float(stacks);
        float z = z0 + t * length, r = radius1 + t * (radius2 - radius1);
        for (UINT i = 0; i < slices; ++i)
        {
            float a = 2 * pi * float(i) / float(slices);
            float c = std::cos(a), sn = std::sin(a);
            rings[s].push_back(b.vertex(r * c, r * sn, z, nrSide * c, nrSide * sn, nzSide));
        }
    }
    for (UINT s = 0; s < stacks; ++s)
        for (UINT i = 0; i < slices; ++i)
        {
            // The last slice joins the first vertex again: with 8 slices, i = 7 gives j = 0.
            UINT j = (i + 1) % slices;
            // The middle of the slice gives a direction that lies outward for the quad as a whole.
            float a = 2 * pi * (float(i) + 0.5f) / float(slices);
            float out[3] = {std::cos(a), std::sin(a), nzSide};
            uint16_t p00 = rings[s][i], p01 = rings[s][j], p10 = rings[s + 1][i], p11 = rings[s + 1][j];
            // A ring of zero radius collapses: skip the degenerate triangle.
            if (radius1 > 0 || s > 0)
                b.triangle(p00, p01, p11, out);
            // At a radius2 tip p10 and p11 coincide, so this half is dropped and the first
            // triangle alone reaches the tip.
            if (radius2 > 0 || s + 1 < stacks)
                b.triangle(p00, p11, p10, out);
        }
    // Caps: fans around a centre vertex with the axis normal.
    for (int end = 0; end < 2; ++end)
    {
        float r = end ? radius2 : radius1;
        if (r <= 0)
            continue;
        float z = end ? -z0 : z0, nz = end ? 1.0f : -1.0f;
        uint16_t centre = b.vertex(0, 0, z, 0, 0, nz);
        std::vector<uint16_t> rim;
        for (UINT i = 0; i < slices; ++i)
        {
            float a = 2 * pi * float(i) / float(slices);
            // The rim repeats the ring positions because a cap needs the flat axis normal, not the
            // side normal, to get a hard edge.
            rim.push_back(b.vertex(r * std::cos(a), r * std::sin(a), z, 0, 0, nz));
        }
        float out[3] = {0, 0, nz};
        for (UINT i = 0; i < slices; ++i)
            b.triangle(centre, rim[i], rim[(i + 1) % slices], out);
    }
    // With 8 slices, 1 stack and two positive radii this is 16 + 18 = 34 vertices and 16 + 16 = 32
    // triangles.
    return b.make(device, mesh);
}

HRESULT WINAPI D3DXCreateBox(LPDIRECT3DDEVICE9 device, FLOAT width, FLOAT height, FLOAT depth,
                             LPD3DXMESH* mesh, LPD3DXBUFFER* adjacency)
{
    if (!device || !mesh || adjacency || width < 0 || height < 0 || depth < 0)
        return D3DERR_INVALIDCALL;
    *mesh = nullptr;
    Builder b;
    float h[3] = {width / 2, height / 2, depth / 2};
    // Each of the six faces gets its own four corners so that normals stay flat, giving 24
    // vertices and 12 triangles.
    for (int axis = 0; axis < 3; ++axis)
        for (int sign = -1; sign <= 1; sign += 2)
        {
            float n[3] = {0, 0, 0};
            n[axis] = float(sign);
            // The other two axes in cyclic order: for axis 1, u is 2 and v is 0.
            int u = (axis + 1) % 3, v = (axis + 2) % 3;
            uint16_t corner[4];
            for (int k = 0; k < 4; ++k)
            {
                float p[3];
                p[axis] = sign * h[axis];
                // k walks round the face as (-,-), (+,-), (+,+), (-,+), so corners 0 and 2 are
                // opposite and can share the diagonal.
                p[u] = (k == 1 || k == 2) ? h[u] : -h[u];
                p[v] = (k >= 2) ? h[v] : -h[v];
                corner[k] = b.vertex(p[0], p[1], p[2], n[0], n[1], n[2]);
            }
            // The same corner order serves both signs, because triangle() corrects the winding
            // from n.
            b.triangle(corner[0], corner[1], corner[2], n);
            b.triangle(corner[0], corner[2], corner[3], n);
        }
    return b.make(device, mesh);
}
