// The Direct3D 9 device on OpenGL 4.5 core.
//
// State shadow: every Set* is recorded here first (that is what Get* returns
// and what state blocks of the caller see); a Set* with the value already held
// is filtered out, anything else marks its group dirty. GL is touched only at
// draw, clear and copy time, when the dirty groups are flushed and compared
// with the GL-side cache, so a redundant value never reaches GL. The steady
// state of a frame allocates nothing on this path.
//
// Direct3D conventions, each fixed in one place:
//  - depth range [0,1] and clip y = +1 on memory row 0 of every target:
//    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE) at context creation
//    (CDevice::createContext); Present flips once (CDevice::presentToWindow);
//  - pixel centres on integers: the vertex epilogue shifts positions by half a
//    pixel (ffp_epilogue.cpp, lf_vertexEpilogue);
//  - cull modes name screen winding (CDevice::applyRasterState);
//  - D3DCOLOR is B,G,R,A in memory (formats.cpp, vertex fetch as GL_BGRA);
//  - depth bias and fog values are floats stored in the DWORD bits
//    (CDevice::applyRasterState).
#pragma once

#include "com_object.h"
#include "ffp_epilogue.h"
#include "ffp_key.h"
#include "ffp_uniforms.h"
#include "resources.h"
#include "shadertrans/shadertrans.h"

#include <SDL.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace D3D9Impl
{
class CDirect3D9;
class CVertexDeclaration;
struct GLBindingCalls;
struct GLSampler;
struct GLRaster;
template <class I> class CShader;
using CVertexShader = CShader<IDirect3DVertexShader9>;
using CPixelShader = CShader<IDirect3DPixelShader9>;

constexpr unsigned kMaxStages = 8; // texture stages and samplers
constexpr unsigned kMaxStreams = 8;
constexpr unsigned kMaxRenderTargets = 4;
constexpr unsigned kMaxClipPlanes = 6;
constexpr unsigned kVertexFloatConstants = 256;
constexpr unsigned kPixelFloatConstants = 224;
constexpr unsigned kIntConstants = 16;
constexpr unsigned kBoolConstants = 16;
constexpr unsigned kTransformSlots = 512;

// One vertex element bound to a GL attribute.
struct VertexElement
{
    unsigned stream;
    unsigned offset;
    unsigned type; // D3DDECLTYPE
    unsigned usage;
    unsigned usageIndex;
};

// A linked GL program (vertex side + pixel side + the device's epilogues).
struct LinkedProgram
{
    GLuint program = 0;
    const ShaderTrans::Program* vertex = nullptr;
    GLint vc = -1, vi = -1, vb = -1, pc = -1, pi = -1, pb = -1;
    GLint halfPixel = -1, clipPlanes = -1, clipMask = -1, alphaFunc = -1, alphaRef = -1;
    GLint fogLocation = -1, fogColorLocation = -1;
    Ffp::UniformLocations ffp; // fixed-function values and fog
    unsigned vertexFloats = 0, vertexInts = 0, vertexBools = 0;
    unsigned pixelFloats = 0, pixelInts = 0, pixelBools = 0;
    // Versions of the register files last uploaded (0: never), in the order
    // vertex float, int, bool, pixel float, int, bool.
    std::array<uint64_t, 6> registerVersions = {};
    // The register values the program holds, in the same order (the bits of
    // the first registerCount registers), so a register that went back to the
    // value the program already has is not sent again.
    std::array<std::vector<uint32_t>, 6> registerShadows;
    // Fixed-function state version last uploaded (0: never), and the values sent.
    uint64_t fixedFunctionVersion = 0;
    Ffp::UniformShadow ffpShadow;
    // Texture units the program samples: 0 .. samplerUnits - 1.
    unsigned samplerUnits = 0;
    // Samplers (bit per register) the pixel side reads as depth comparisons.
    uint32_t depthSamplers = 0;
    // The epilogue values the program holds, so only changes are sent.
    struct Epilogue
    {
        bool sent = false;
        float halfPixel[2] = {};
        GLint alphaFunc = 0;
        float alphaRef = 0;
        GLint clipMask = 0;
        float clipPlanes[6][4] = {};
        float fog[4] = {};
        float fogColor[4] = {};
    } epilogue;
};

// One register file of the device (float, int or bool registers of one
// stage). Changes are versioned per register, so a linked program is sent only
// the registers that changed since it last saw the file: the dirty range
// when it is the program last brought up to date (the steady case), else the
// registers newer than its version.
template <class T> struct RegisterFile
{
    RegisterFile(unsigned registers, unsigned width)
        : values(size_t(registers) * width), changed(registers, 1), width(width)
    {
    }
    unsigned registers() const { return unsigned(changed.size()); }
    // Copies `count` registers; false (nothing changed) when past the file.
    template <class U> bool set(unsigned start, const U* data, unsigned count);
    // Every register to `value`, all marked changed.
    void reset(T value);
    // The registers [first, last) of the first `count` that a program which
    // saw version `seen` must be sent; false when none.
    bool stale(uint64_t seen, unsigned count, unsigned& first, unsigned& last) const;
    // A program was brought up to date: the range restarts from here.
    void uploaded();

    std::vector<T> values;
    std::vector<uint64_t> changed; // version of each register's last change
    unsigned width;
    uint64_t version = 1;
    uint64_t rangeBase = 1; // the range holds every change after this version
    unsigned rangeFirst = ~0u, rangeLast = 0;
};

class CDevice : public CComObject<IDirect3DDevice9>
{
public:
    // Creates the GL context on the window and the implicit surfaces. Returns
    // null with `result` set on failure.
    static CDevice* create(CDirect3D9* d3d, HWND focus, DWORD behaviour, D3DPRESENT_PARAMETERS& params,
                           HRESULT& result);
    ~CDevice() override;

    // Lifetime: the device lives while the caller holds it or any resource made
    // by it lives.
    void childCreated(D3DPOOL pool, bool counted);
    void childDestroyed(D3DPOOL pool, bool counted);
    // Makes the device's GL context current on this thread.
    void makeCurrent();
    // glPixelStorei in the device's context, unless it holds the value already
    // (the context must be current).
    void pixelStore(GLenum name, GLint value);

    // Test hooks (d3d9_standin.h).
    void setLost(bool lost);
    unsigned presentedFrames() const { return m_frames; }
    unsigned builtPrograms() const { return m_builtPrograms; }
    unsigned uniformUploads() const { return m_uniformUploads; }
    const GLBindingCalls& bindingCalls() const;

    // Textures made by this device, so SetTexture finds a texture's internal
    // object without a cast (resources.cpp registers them).
    void textureCreated(IDirect3DBaseTexture9* texture, ITextureImpl* impl)
    {
        m_liveTextures[texture] = impl;
    }
    void textureDestroyed(IDirect3DBaseTexture9* texture) { m_liveTextures.erase(texture); }

    // IDirect3DDevice9, in declaration order.
    HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override;
    UINT STDMETHODCALLTYPE GetAvailableTextureMem() override;
    HRESULT STDMETHODCALLTYPE EvictManagedResources() override { return D3D_OK; }
    HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9** d3d) override;
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9* caps) override;
    HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override;
    HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* params) override;
    HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT, UINT, IDirect3DSurface9*) override
    {
        return D3DERR_INVALIDCALL;
    }
    void STDMETHODCALLTYPE SetCursorPosition(int, int, DWORD) override {}
    BOOL STDMETHODCALLTYPE ShowCursor(BOOL) override { return FALSE; }
    HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS*,
                                                        IDirect3DSwapChain9**) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetSwapChain(UINT, IDirect3DSwapChain9**) override
    {
        return D3DERR_INVALIDCALL;
    }
    UINT STDMETHODCALLTYPE GetNumberOfSwapChains() override { return 1; }
    HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS* params) override;
    HRESULT STDMETHODCALLTYPE Present(const RECT* source, const RECT* dest, HWND override,
                                      const RGNDATA* dirty) override;
    HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                            IDirect3DSurface9** surface) override;
    HRESULT STDMETHODCALLTYPE GetRasterStatus(UINT, D3DRASTER_STATUS* status) override;
    HRESULT STDMETHODCALLTYPE SetDialogBoxMode(BOOL) override { return D3D_OK; }
    void STDMETHODCALLTYPE SetGammaRamp(UINT, DWORD, const D3DGAMMARAMP* ramp) override;
    void STDMETHODCALLTYPE GetGammaRamp(UINT, D3DGAMMARAMP* ramp) override;
    HRESULT STDMETHODCALLTYPE CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                            D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture,
                                            HANDLE* shared) override;
    HRESULT STDMETHODCALLTYPE CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels,
                                                  DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                                  IDirect3DVolumeTexture9** texture, HANDLE* shared) override;
    HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format,
                                                D3DPOOL pool, IDirect3DCubeTexture9** texture,
                                                HANDLE* shared) override;
    HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                                 IDirect3DVertexBuffer9** buffer, HANDLE* shared) override;
    HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                                IDirect3DIndexBuffer9** buffer, HANDLE* shared) override;
    HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                                                 D3DMULTISAMPLE_TYPE multiSample, DWORD quality,
                                                 BOOL lockable, IDirect3DSurface9** surface,
                                                 HANDLE* shared) override;
    HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                                        D3DMULTISAMPLE_TYPE multiSample, DWORD quality,
                                                        BOOL discard, IDirect3DSurface9** surface,
                                                        HANDLE* shared) override;
    HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect,
                                            IDirect3DSurface9* dest, const POINT* destPoint) override;
    HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9* source,
                                            IDirect3DBaseTexture9* dest) override;
    HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9* renderTarget,
                                                  IDirect3DSurface9* dest) override;
    HRESULT STDMETHODCALLTYPE GetFrontBufferData(UINT, IDirect3DSurface9*) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9* source, const RECT* sourceRect,
                                          IDirect3DSurface9* dest, const RECT* destRect,
                                          D3DTEXTUREFILTERTYPE filter) override;
    HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9* surface, const RECT* rect,
                                        D3DCOLOR color) override;
    HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format,
                                                          D3DPOOL pool, IDirect3DSurface9** surface,
                                                          HANDLE* shared) override;
    HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
    HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override;
    HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9* surface) override;
    HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9** surface) override;
    HRESULT STDMETHODCALLTYPE BeginScene() override;
    HRESULT STDMETHODCALLTYPE EndScene() override;
    HRESULT STDMETHODCALLTYPE Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                                    DWORD stencil) override;
    HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
    HRESULT STDMETHODCALLTYPE MultiplyTransform(D3DTRANSFORMSTATETYPE state,
                                                const D3DMATRIX* matrix) override;
    HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9* viewport) override;
    HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9* viewport) override;
    HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9* material) override;
    HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9* material) override;
    HRESULT STDMETHODCALLTYPE SetLight(DWORD index, const D3DLIGHT9* light) override;
    HRESULT STDMETHODCALLTYPE GetLight(DWORD index, D3DLIGHT9* light) override;
    HRESULT STDMETHODCALLTYPE LightEnable(DWORD index, BOOL enable) override;
    HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD index, BOOL* enable) override;
    HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD index, const float* plane) override;
    HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD index, float* plane) override;
    HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
    HRESULT STDMETHODCALLTYPE CreateStateBlock(D3DSTATEBLOCKTYPE, IDirect3DStateBlock9**) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE BeginStateBlock() override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE EndStateBlock(IDirect3DStateBlock9**) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE SetClipStatus(const D3DCLIPSTATUS9*) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE GetClipStatus(D3DCLIPSTATUS9*) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override;
    HRESULT STDMETHODCALLTYPE SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
    HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                                   DWORD* value) override;
    HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                                   DWORD value) override;
    HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
    HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
    HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD* passes) override;
    HRESULT STDMETHODCALLTYPE SetPaletteEntries(UINT, const PALETTEENTRY*) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetPaletteEntries(UINT, PALETTEENTRY*) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE SetCurrentTexturePalette(UINT) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE GetCurrentTexturePalette(UINT*) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT* rect) override;
    HRESULT STDMETHODCALLTYPE GetScissorRect(RECT* rect) override;
    HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(BOOL) override { return D3DERR_INVALIDCALL; }
    BOOL STDMETHODCALLTYPE GetSoftwareVertexProcessing() override { return FALSE; }
    HRESULT STDMETHODCALLTYPE SetNPatchMode(float) override { return D3DERR_INVALIDCALL; }
    float STDMETHODCALLTYPE GetNPatchMode() override { return 0.f; }
    HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT count) override;
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex,
                                                   UINT numVertices, UINT startIndex, UINT count) override;
    HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data,
                                              UINT stride) override;
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
                                                     UINT count, const void* indices, D3DFORMAT indexFormat,
                                                     const void* data, UINT stride) override;
    HRESULT STDMETHODCALLTYPE ProcessVertices(UINT, UINT, UINT, IDirect3DVertexBuffer9*,
                                              IDirect3DVertexDeclaration9*, DWORD) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                                      IDirect3DVertexDeclaration9** decl) override;
    HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) override;
    HRESULT STDMETHODCALLTYPE GetVertexDeclaration(IDirect3DVertexDeclaration9** decl) override;
    HRESULT STDMETHODCALLTYPE SetFVF(DWORD fvf) override;
    HRESULT STDMETHODCALLTYPE GetFVF(DWORD* fvf) override;
    HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD* function,
                                                 IDirect3DVertexShader9** shader) override;
    HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9* shader) override;
    HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9** shader) override;
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT start, const float* data, UINT count) override;
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(UINT start, float* data, UINT count) override;
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT start, const int* data, UINT count) override;
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantI(UINT start, int* data, UINT count) override;
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override;
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) override;
    HRESULT STDMETHODCALLTYPE SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                                              UINT stride) override;
    HRESULT STDMETHODCALLTYPE GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset,
                                              UINT* stride) override;
    HRESULT STDMETHODCALLTYPE SetStreamSourceFreq(UINT stream, UINT setting) override;
    HRESULT STDMETHODCALLTYPE GetStreamSourceFreq(UINT stream, UINT* setting) override;
    HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9* indices) override;
    HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer9** indices) override;
    HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD* function,
                                                IDirect3DPixelShader9** shader) override;
    HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9* shader) override;
    HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9** shader) override;
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT start, const float* data, UINT count) override;
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(UINT start, float* data, UINT count) override;
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT start, const int* data, UINT count) override;
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantI(UINT start, int* data, UINT count) override;
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) override;
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) override;
    HRESULT STDMETHODCALLTYPE DrawRectPatch(UINT, const float*, const D3DRECTPATCH_INFO*) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE DrawTriPatch(UINT, const float*, const D3DTRIPATCH_INFO*) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE DeletePatch(UINT) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) override;

    // Compiles one GLSL stage; 0 with the log written on failure.
    GLuint compileStage(GLenum stage, const std::string& source, const char* what);
    // Forgets linked programs that use a shader being destroyed.
    void shaderDestroyed(uint64_t id);

protected:
    bool isInterface(REFIID riid) const override { return riid == IID_IDirect3DDevice9; }
    void onFinalRelease() override;

private:
    CDevice(CDirect3D9* d3d, HWND focus, DWORD behaviour);
    bool createContext(HWND window, HRESULT& result);
    HRESULT applyPresentParameters(D3DPRESENT_PARAMETERS& params);
    void setDefaultStates();
    void destroyIfUnused();
    // Releases the textures, render targets, depth-stencil surface, stream
    // buffers and index buffer the device holds bound, and clears the slots.
    void releaseBindings();
    // Shared checks and construction of CreateRenderTarget (usage
    // D3DUSAGE_RENDERTARGET) and CreateDepthStencilSurface (D3DUSAGE_DEPTHSTENCIL).
    HRESULT createTargetSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                DWORD usage, bool lockable, IDirect3DSurface9** surface);
    // Shared body of CreateVertexShader and CreatePixelShader: translates
    // bytecode that must be of `stage`, compiles it as `glStage` and makes the
    // shader; D3DERR_INVALIDCALL (with the reason on stderr) when either step
    // refuses. `what` names the kind in messages ("vertex", "pixel").
    template <class I>
    HRESULT createShader(const DWORD* function, I** shader, ShaderTrans::Stage stage, GLenum glStage,
                         const char* what);

    // Draw path (draw.cpp).
    HRESULT draw(D3DPRIMITIVETYPE type, UINT count, bool indexed, INT baseVertex, UINT start,
                 GLuint indexBuffer, unsigned indexSize, UINT vertexStart);
    // Forgets the GL names the cache holds when the stand-in deleted a GL
    // object since it last looked.
    void forgetDeletedObjects();
    void bindFramebuffer();
    // Flushes the render states a draw of `mode` primitives uses.
    void applyRasterState(GLenum mode);
    // The stencil faces (kStencilFront, kStencilBack) a draw of `mode`
    // primitives rasterises under `raster`; none with the stencil test off.
    static unsigned stencilFaces(const GLRaster& raster, GLenum mode);
    // Sends the stencil function and operations of the faces in `faces` (all
    // of both with `all`) that GL does not hold yet.
    void applyStencilTests(const GLRaster& want, bool all, unsigned faces);
    static constexpr unsigned kStencilFront = 1, kStencilBack = 2;
    // Binds the textures of units [0, units) that changed and applies dirty
    // sampler states.
    void applySamplers(unsigned units, uint32_t depthSamplers);
    // Points the vertex array's attributes at the elements feeding the
    // program's inputs, sending only what differs from what GL holds.
    bool bindVertexInputs(const ShaderTrans::Program& vertex);
    // Disables the arrays left enabled for programs that do not read them
    // whose binding holds no buffer (GL leaves a draw undefined with one).
    void disableArraysWithoutBuffer();
    LinkedProgram* currentProgram();
    LinkedProgram* selectProgram();
    void uploadConstants(LinkedProgram& program);
    void uploadEpilogue(LinkedProgram& program);
    void bindStreams();
    void markTargetsWritten();
    bool gatherElements();
    unsigned vertexCount() const;

    // Present path.
    void presentToWindow();
    void dumpFrame(const std::string& path);

    CDirect3D9* m_d3d;
    HWND m_focus;
    HWND m_window = nullptr;
    DWORD m_behaviour;
    SDL_GLContext m_context = nullptr;
    D3DPRESENT_PARAMETERS m_params = {};
    unsigned m_children = 0;
    unsigned m_defaultPoolResources = 0;
    bool m_released = false;
    bool m_tearingDown = false; // inside onFinalRelease: children going must not delete the device yet
    bool m_inScene = false;
    bool m_lost = false;
    bool m_needsReset = false;
    unsigned m_frames = 0;
    D3DGAMMARAMP m_gamma = {};

    // Implicit surfaces.
    CSurface* m_backBuffer = nullptr;
    CSurface* m_autoDepth = nullptr;

    // Recorded state (what Get* returns).
    std::array<DWORD, 256> m_renderStates = {};
    std::array<std::array<DWORD, 33>, kMaxStages> m_stageStates = {};
    std::array<std::array<DWORD, 14>, kMaxStages> m_samplerStates = {};
    std::vector<D3DMATRIX> m_transforms;
    D3DVIEWPORT9 m_viewport = {};
    RECT m_scissor = {};
    D3DMATERIAL9 m_material = {};
    std::map<DWORD, std::pair<D3DLIGHT9, BOOL>> m_lights;
    std::array<std::array<float, 4>, kMaxClipPlanes> m_clipPlanes = {};
    std::array<IDirect3DBaseTexture9*, kMaxStages> m_textures = {};
    std::array<ITextureImpl*, kMaxStages> m_textureImpls = {}; // of m_textures
    std::unordered_map<IDirect3DBaseTexture9*, ITextureImpl*> m_liveTextures;
    std::array<CSurface*, kMaxRenderTargets> m_renderTargets = {};
    CSurface* m_depthStencil = nullptr;
    struct Stream
    {
        CVertexBuffer* buffer = nullptr;
        UINT offset = 0;
        UINT stride = 0;
        UINT frequency = 1;
    };
    std::array<Stream, kMaxStreams> m_streams = {};
    CIndexBuffer* m_indices = nullptr;
    CVertexDeclaration* m_declaration = nullptr;
    DWORD m_fvf = 0;
    CVertexShader* m_vertexShader = nullptr;
    CPixelShader* m_pixelShader = nullptr;
    RegisterFile<float> m_vertexFloats{kVertexFloatConstants, 4}, m_pixelFloats{kPixelFloatConstants, 4};
    RegisterFile<int> m_vertexInts{kIntConstants, 4}, m_pixelInts{kIntConstants, 4};
    RegisterFile<BOOL> m_vertexBools{kBoolConstants, 1}, m_pixelBools{kBoolConstants, 1};
    // Bumped by every change the fixed-function uniforms read (transforms,
    // material, lights, render and stage states, viewport).
    uint64_t m_fixedFunctionVersion = 1;

    // Dirty groups.
    bool m_framebufferDirty = true;
    bool m_rasterDirty = true;
    // Faces whose stencil function or operations GL does not hold yet (left
    // behind while culled away): a draw that shows one flushes the raster state.
    unsigned m_staleStencilFaces = 0;
    std::array<bool, kMaxStages> m_samplerDirty = {};
    bool m_inputsDirty = true;
    bool m_streamsDirty = true;
    bool m_programDirty = true;         // shaders or state that selects the program changed
    LinkedProgram* m_program = nullptr; // selected while !m_programDirty

    // GL objects and the GL-side cache.
    GLuint m_framebuffer = 0;
    GLuint m_readFramebuffer = 0;
    GLuint m_vertexArray = 0;
    GLuint m_scratchVertices = 0, m_scratchIndices = 0;
    size_t m_scratchVertexSize = 0, m_scratchIndexSize = 0;
    // The sampler object for a parameter set, made on first use.
    GLuint samplerObject(const GLSampler& parameters);
    // Compiled epilogue variants by EpilogueKey::packed() (a few dozen at most).
    std::map<uint32_t, GLuint> m_vertexEpilogues, m_pixelEpilogues;
    GLuint epilogueStage(bool pixel, const Ffp::EpilogueKey& key);
    Ffp::EpilogueKey epilogueKey() const;
    // Linked programs by (vertex side, pixel side, epilogue key).
    std::map<std::tuple<uint64_t, uint64_t, uint32_t>, LinkedProgram> m_programs;
    // Generated fixed-function stages, by the state that shapes them.
    struct FixedFunctionStage
    {
        std::unique_ptr<ShaderTrans::Program> program;
        GLuint stage = 0;
        uint64_t id = 0;
    };
    std::unordered_map<Ffp::VertexKey, FixedFunctionStage, Ffp::KeyHash> m_fixedFunctionVertex;
    std::unordered_map<Ffp::PixelKey, FixedFunctionStage, Ffp::KeyHash> m_fixedFunctionPixel;
    unsigned m_builtPrograms = 0;  // GL stages compiled and programs linked, for the tests
    unsigned m_uniformUploads = 0; // glProgramUniform* calls, for the tests
    Ffp::StateView fixedFunctionState() const;
    Ffp::VertexLayout fixedFunctionLayout() const;
    std::unique_ptr<struct CDeviceGLCache> m_gl;
    std::vector<VertexElement> m_elements; // of the current declaration or FVF
    std::vector<D3DVERTEXELEMENT9> m_fvfElements;
    // What the vertex array is configured for.
    const ShaderTrans::Program* m_boundVertexProgram = nullptr;
    uint16_t m_boundVertexReads = 0; // the attribute locations it reads, a bit each
    unsigned m_boundVertexStart = ~0u;

    friend class CDirect3D9;
};
} // namespace D3D9Impl
