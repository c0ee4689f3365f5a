// The Direct3D 9 driver: the only implementation of Driver3D::IDriver and the
// only code of the system that talks to Direct3D. The library exports two
// functions (CreateDX9Driver, DeleteDX9Driver); everything else is reached
// through the interface's virtual slots.
//
// Invariants:
// - every state setter compares with its cached copy and calls Direct3D only on
//   a change; the caches describe what the device holds (reset by shutdown);
// - transforms, clip planes, streams and the input layout are sent lazily, by
//   the draw that needs them;
// - the device exists only between init and shutdown; operations that need it
//   are the caller's to call in that window.
//
// Textures (texture_manager.cpp), render targets (render_target.cpp), shader
// compilation and the shader cache (shader_compiler.cpp, shader_cache.cpp),
// fonts (font_dx9.cpp) and occlusion queries (occlusion_query_dx9.cpp) keep
// their objects in m_rsc (dx9_resources.h).
#pragma once

#include "driver3d/driver.h"
#include "driver3d/drv_wnd.h"
#include "driver3d/state_block.h"
#include "driver3d/util3d.h"
#include "dx9_resources.h"

#include <d3d9.h>

#include <cstdint>
#include <set>
#include <vector>

namespace Driver3D
{
class CDX9VertexBuffer;
class CDX9IndexBuffer;
class CDX9StreamedVertexBuffer;
class CDX9StreamedIndexBuffer;
class CDriverDX9;
} // namespace Driver3D

// The library's two exports, under their C++ (decorated) names.
__attribute__((visibility("default"))) Driver3D::CDriverDX9* CreateDX9Driver();
__attribute__((visibility("default"))) void DeleteDX9Driver(Driver3D::CDriverDX9* driver);

namespace Driver3D
{
class CDriverDX9 : public IDriver
{
public:
    static constexpr int MAX_STREAMS = 4;
    static constexpr int MAX_CLIP_PLANES = 6;
    static constexpr uint32_t QUAD_BATCH = 10000; // quads per draw of the shared quad index buffer

    // Throws std::runtime_error "Unable to create D3D interface !".
    CDriverDX9();
    // Shuts down (errors are logged, never thrown) and releases Direct3D.
    ~CDriverDX9() override;

    // ---- IDriver (slot order lives in the interface)
    CUtil3D* getUtil3D() override { return &m_util3D; }
    void getDisplayModes(std::vector<CDisplaySettings>& modes) override;
    void getMultiSampleTypes(const CDisplaySettings& settings, std::vector<int32_t>& types) override;
    void init(const CDisplaySettings& settings, const std::string& title, bool show,
              uint32_t textureCacheSize) override;
    void changeSettings(const CDisplaySettings& settings) override;
    void shutdown() override;
    const CDisplaySettings& getSettings() override { return m_settings; }
    bool isFullscreen() override { return m_settings.fullscreen; }
    uint32_t getAvailableTextureMem() override;
    int32_t getBackBufferWidth() override;
    int32_t getBackBufferHeight() override;
    bool readBackBuffer(Util::CBitmap& bitmap) override;
    CDrvWndWin* getWindow() override { return &m_window; }
    void getWindowState(CWindowState& state) override { state = m_windowState; }
    void enableStats(bool on) override;
    void getStats(CDriverStats& stats) override { stats = m_stats; }
    int32_t testCooperativeLevel() override;
    void reset() override;
    void beginScene() override;
    void endScene() override;
    bool isSceneEnded() override { return m_sceneEnded; }
    void clear(uint32_t flags, const Util::CRGBA& color, float depth, int32_t stencil) override;
    void present() override;
    uint64_t getFrameCount() override { return m_frameCount; }
    bool pumpMessages() override;
    void setScissor(float x, float y, float width, float height) override;
    Util::CVector4 getScissor() override { return m_scissor; }
    void setDepthRange(float minZ, float maxZ) override;
    void getDepthRange(float& minZ, float& maxZ) override;
    int32_t getMaxClipPlanes() override { return m_maxClipPlanes; }
    void setClipPlane(int32_t index, const float plane[4]) override;
    void getClipPlane(int32_t index, float plane[4]) override;
    void enableClipPlane(int32_t index, bool on) override;
    bool isClipPlaneEnabled(int32_t index) override;
    void setRenderTarget(CTexture* color, CTexture* depth, int32_t cubeFace) override;
    void getRenderTarget(CTexture*& color, CTexture*& depth, int32_t* cubeFace, bool* enabled,
                         int32_t index) override;
    void setRenderTargets(const CRenderTargetSet& targets) override;
    void getRenderTargets(CRenderTargetSet& targets) override { targets = m_targets; }
    int32_t getNumTextureStages() override { return m_caps.numTextureStages; }
    int32_t getReserved() override { return 0; }
    const CDriverCaps& getCaps() override { return m_caps; }
    void getAdapterModes(std::vector<CDisplaySettings>& modes) override;
    IVertexBuffer* createVertexBuffer(uint32_t format, uint32_t count, int32_t kind) override;
    IIndexBuffer* createIndexBuffer(uint32_t count, int32_t kind) override;
    void setStateBlock(const CStateBlock& block) override;
    int32_t setVertexBuffer(IVertexBuffer* buffer) override;
    void setVertexShader(CVertexShader* shader) override;
    void uploadTexture(CTexture* texture) override;
    void createPixelShaderDrvInfo(CPixelShader* shader) override;
    void createVertexShaderDrvInfo(CVertexShader* shader) override;
    void setVertexShaderConstant(uint32_t reg, const float* xyzw) override;
    void setVertexShaderConstant4f(uint32_t reg, float x, float y, float z, float w) override;
    void setWorldViewProjConstants(uint32_t firstReg) override;
    void setWorldViewConstants(uint32_t firstReg) override;
    void setWorldConstants(uint32_t firstReg) override;
    void setFog(const CFogSettings& fog) override { applyFog(fog, false); }
    CFogSettings getFog() override { return m_fog; }
    void enableFog(bool on) override;
    bool isFogEnabled() override { return m_fog.enabled; }
    void setFogColor(Util::CRGBA color) override;
    void drawTriList(uint32_t firstVertex, uint32_t numTriangles) override;
    void drawTriStrip(uint32_t firstVertex, uint32_t numTriangles) override;
    void drawLineList(uint32_t firstVertex, uint32_t numLines) override;
    void drawQuads(uint32_t firstVertex, uint32_t numQuads) override;
    void drawPointList(uint32_t firstVertex, uint32_t numPoints) override;
    void drawIndexedTriList(IIndexBuffer* indices, uint32_t firstIndex, uint32_t numTriangles,
                            uint32_t firstVertex) override;
    void drawIndexedTriStrip(IIndexBuffer* indices, uint32_t firstIndex, uint32_t numTriangles,
                             uint32_t firstVertex) override;
    void setWorldMatrix(const Util::CMatrix34& world) override;
    void setViewMatrix(const Util::CMatrix34& view) override;
    void setProjectionMatrix(const Util::CMatrix4& projection) override;
    void setPerspectiveOffCenter(float halfWidth, float halfHeight, float zNear, float zFar) override;
    void setInfinitePerspective(float halfWidth, float halfHeight, float zNear, float depthScale) override;
    void setScreenOrthographic(float width, float height, bool flip) override;
    void getWorldMatrix(Util::CMatrix34& world) override { world = m_world; }
    void getViewMatrix(Util::CMatrix34& view) override { view = m_view; }
    Util::CMatrix34 getWorldViewMatrix() override { return m_view * m_world; }
    void getWorldViewProjMatrix(Util::CMatrix4& m) override;
    void getWorldViewMatrix4(Util::CMatrix4& m) override;
    void getProjectionMatrix(Util::CMatrix4& m) override;
    void getWorldMatrix4(Util::CMatrix4& m) override;
    void projectPoint(const Util::CVector& in, Util::CVector& out) override;
    void projectPoints(Util::CVector* out, const Util::CVector* in, uint32_t count) override;
    CTexture2DRenderable* createRenderTarget2D(int32_t bufferType, int32_t width, int32_t height,
                                               const std::string& shareName, bool systemMemory) override;
    CTextureCubicRenderable* createRenderTargetCube(int32_t bufferType, int32_t size,
                                                    const std::string& shareName) override;
    bool getRenderTargetData(CTexture2DRenderable* destination, CTexture2DRenderable* source) override;
    void flushStreamedBuffers() override;
    void setBumpEnvMatrix(uint32_t stage, const float* m) override;
    void setPixelShaderConstant4f(uint32_t reg, float x, float y, float z, float w) override;
    void showStencilBuffer() override;
    void setCullInversion(bool on) override;
    bool getCullInversion() override { return m_cullInversion; }
    void applyDefaultStates() override;
    void copyTexture(CTexture* source, CTexture* destination, uint32_t count, const CTextureRect* sourceRects,
                     const CTextureRect* destinationRects, int32_t sourceFace,
                     int32_t destinationFace) override;
    void copyRects(CTexture* source, CTexture* destination, uint32_t count, const CTextureRect* sourceRects,
                   const CTextureRect* destinationRects, int32_t sourceFace,
                   int32_t destinationFace) override;
    IFont* createFont(const std::string& faceName, int32_t height, uint32_t italicFlags) override;
    const CShaderCacheEntry* compileShader(const std::string& sourceOrFile, bool isFile,
                                           const TDefineList& defines, const std::string& profile,
                                           std::string& error) override;
    void serialShaderCache(Util::IMStream& stream) override;
    void rebuildVertexShaders() override;
    IOcclusionQuery* createOcclusionQuery() override;
    void destroyOcclusionQuery(IOcclusionQuery* query) override;
    void registerObject(IResourceListener* listener) override { m_listeners.insert(listener); }
    void unregisterObject(IResourceListener* listener) override { m_listeners.erase(listener); }
    bool isObjectRegistered(IResourceListener* listener) override { return m_listeners.count(listener) != 0; }
    void addMemoryFile(const std::string& fileName, const std::vector<uint8_t>* data) override;
    void getMemoryFileNames(std::vector<std::string>& names) override;
    void getUsedFileNames(std::vector<std::string>& names) override;
    void setMaxDrawCalls(int32_t maxDrawCalls) override { m_maxDrawCalls = maxDrawCalls; }

    // ---- services of the layer's own objects (buffers, window procedure)

    // Texture-format id (0-27) -> device format.
    static D3DFORMAT textureFormatToD3D(int id);
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    IDirect3DDevice9* getDevice() const { return m_device; }
    bool areStatsEnabled() const { return m_statsEnabled; }
    CDriverStats& stats() { return m_stats; }
    CDX9StreamedVertexBuffer* getStreamedVertexRing() const { return m_streamedVertices; }
    CDX9StreamedIndexBuffer* getStreamedIndexRing() const { return m_streamedIndices; }
    // Calls `event` on every registered listener, in ascending address order.
    void notifyListeners(void (IResourceListener::*event)());
    // Textures, render targets, shaders, fonts and queries of the driver.
    CDX9ResourceState& resources() { return m_rsc; }
    // Makes (or finds by share name) the device texture of a texture that has
    // no device-side record yet and attaches the record.
    void createTextureDrvInfo(CTexture* texture);
    // Render targets leave the driver's lists on destruction.
    void forgetTarget(CTexture2DRenderableDX9* target);
    void forgetTarget(CTextureCubicRenderableDX9* target);
    // Buffers leave the driver's sets and every binding on destruction.
    void forgetVertexBuffer(CDX9VertexBuffer* buffer);
    void forgetIndexBuffer(CDX9IndexBuffer* buffer);

private:
    struct CClipPlane
    {
        float plane[4] = {0.f, 0.f, 0.f, 0.f};
        bool enabled = false;
        bool changed = false;
    };
    struct CStageCache
    {
        int32_t colorOp, alphaOp, colorArg1, colorArg2, alphaArg1, alphaArg2; // device values, -1 unknown
    };
    struct CSamplerCache
    {
        Util::CObsPtr<CTexture> texture;
        int32_t minFilter, magFilter, mipFilter;
        int32_t addressU, addressV, addressW;
        bool projected;
        int32_t dimension;
    };
    enum EProjectionKind
    {
        PROJ_ORTHO_SCREEN = 0,
        PROJ_PERSPECTIVE = 1,
        PROJ_INFINITE = 2,
        PROJ_EXPLICIT = 3,
    };

    // Device life (driver_dx9_device.cpp).
    void buildPresentParameters(const CDisplaySettings& settings, D3DPRESENT_PARAMETERS& pp);
    void readCaps();
    void releaseDeviceResources();
    void forgetRenderTargets();
    // The device's back buffer and depth surface, held while the device lives
    // and released before a reset or shutdown.
    void takeBackBufferSurfaces();
    void releaseBackBufferSurfaces();
    void createSharedBuffers();
    void destroySharedBuffers();
    void resetCaches();
    // Makes a new device hold what the caches assume before the starting states.
    void sendAssumedStates();
    void resetTransforms();
    void windowRectFromSettings(RECT& rect) const;
    void printLeakReport();
    static void clampMultiSample(CDisplaySettings& settings);

    // Window (driver_dx9_window.cpp).
    void updateClientRect();

    // State (driver_dx9_states.cpp).
    void applyFog(const CFogSettings& fog, bool force);
    void setStageState(int stage, D3DTEXTURESTAGESTATETYPE type, int32_t value, int32_t& cached);
    void bindStageTextures(const CStateBlock& block, bool fixedFunction);
    void setSamplerFilters(int sampler, int32_t minFilter, int32_t magFilter, int32_t mipFilter);
    void setSamplerAddresses(int sampler, const CTexture& texture);
    void setTransformFlags(int stage, bool projected, int32_t dimension);
    // Every stage back to the flags of an empty sampler for the new vertex
    // pipeline; stages that still hold a texture then get that texture's own.
    void resetTransformFlags(bool vertexShader);
    void sendCullMode();

    // Transforms and draws (driver_dx9_transforms.cpp, driver_dx9_draws.cpp).
    void rebuildWorld();
    void rebuildView();
    void rebuildProjection();
    void rebuildCombined();
    void targetSize(int& width, int& height);
    void sendClipPlanes();
    void sendStreams();
    void sendVertexShader();
    void sendFixedFunctionTransforms();
    // False when the draw must be skipped (draw-call limit).
    bool prepareDraw();
    bool drawLimitReached() const;
    void countDraw(uint32_t primitives);
    // Binds the index buffer and draws triangles of stream 0's vertices from
    // firstVertex on (at most 65535 of them); false when the device refused.
    bool drawIndexed(D3DPRIMITIVETYPE type, CDX9IndexBuffer* ib, uint32_t firstIndex, uint32_t numTriangles,
                     uint32_t firstVertex);
    IDirect3DVertexBuffer9* streamDeviceBuffer(CDX9VertexBuffer* buffer) const;
    void diagnoseIndexedDraw(CDX9IndexBuffer* indices, uint32_t firstIndex, uint32_t numTriangles,
                             uint32_t firstVertex);
    void buildQuadIndices();

    // Seams of the shader and texture services (texture_manager.cpp, render_target.cpp,
    // shader_compiler.cpp, font_dx9.cpp).
    IDirect3DVertexShader9* deviceVertexShader(CVertexShader* shader);
    IDirect3DPixelShader9* devicePixelShader(CPixelShader* shader);
    IDirect3DBaseTexture9* deviceTexture(CTexture* texture);
    void refreshTexture(CTexture* texture);
    std::string vertexShaderName(CVertexShader* shader);
    void releaseShaders();          // every shader record and device shader, on loss
    void releaseTextureResources(); // render-target surfaces, on loss
    void restoreTextureResources(); // render-target surfaces, after a reset
    void loseFontsAndQueries();     // fonts told of the loss, queries dropped
    void resetFonts();              // fonts told of the reset
    void restoreQueries();          // queries without a device query get one
    void shutdownResources();       // queries, texture records, render targets, fonts
    void createDepthTarget();       // non-multisampled depth target of the back buffer
    void releaseDepthTarget();
    void setTextureCacheLimit(uint32_t count);
    void clearTextureCache(); // drops every idle device texture, limit 0

    // Textures (texture_manager.cpp).
    bool compressionAllowed(CTexture* texture, uint32_t width, uint32_t height, D3DRESOURCETYPE kind);
    bool imageFormat(CTexture* texture, const Util::CBitmap& image, D3DRESOURCETYPE kind, D3DFORMAT& format,
                     uint32_t& levels);
    bool createDeviceTexture(CTexture* texture, CD3D9Texture& target, CTextureImages& images);
    void uploadDeviceTexture(CTexture* texture, CD3D9Texture& target, CTextureImages& images);
    // Whether the texture's current image has the device texture's format and
    // size (the level counts may differ: uploads take the smaller).
    bool fitsDeviceTexture(CTexture* texture, const CD3D9Texture& target, CTextureImages& images);
    void deleteTextureRecords();

    // Render targets and copies (render_target.cpp).
    void unbindSamplers(CTexture* texture);
    // The surface a copy reads or writes, with a reference for the caller; a
    // null texture is the back buffer.
    IDirect3DSurface9* copySurface(CTexture* texture, int face);

    // Shaders (shader_compiler.cpp). `code`, when given, receives the program
    // words of a fresh compile (left empty on a cache hit).
    const CShaderCacheEntry* compileShaderCached(const std::string& sourceOrFile, bool isFile,
                                                 const TDefineList& defines, const std::string& profile,
                                                 std::string& error, std::vector<DWORD>* code);
    // The program words of a description; throws with the system's texts.
    void getShaderBytecode(const CShaderDesc& desc, const CShaderCacheEntry*& entry,
                           std::vector<DWORD>& code);
    CDeviceShader* vertexDeviceShader(const CShaderDesc& desc);
    CDeviceShader* pixelDeviceShader(const CShaderDesc& desc);

    // Direct3D objects.
    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_device = nullptr;
    D3DPRESENT_PARAMETERS m_presentParameters{};
    IDirect3DSurface9* m_backBuffer = nullptr;
    IDirect3DSurface9* m_depthStencil = nullptr;

    // Settings, window and frame.
    CDisplaySettings m_settings;
    CDrvWndWin m_window;
    CWindowState m_windowState;
    CDriverCaps m_caps;
    int m_numSamplers = 0;
    bool m_resetPending = false;
    bool m_leavingFullscreen = false;
    bool m_depthMultisampled = false;
    bool m_sceneEnded = true;
    uint64_t m_frameCount = 0;
    bool m_statsEnabled = false;
    CDriverStats m_stats;
    int32_t m_maxDrawCalls = 0;
    CUtil3D m_util3D;
    std::set<IResourceListener*> m_listeners;
    CRenderTargetSet m_targets;

    // Buffers.
    std::set<CDX9VertexBuffer*> m_vertexBuffers;
    std::set<CDX9IndexBuffer*> m_indexBuffers;
    CDX9StreamedVertexBuffer* m_streamedVertices = nullptr;
    CDX9StreamedIndexBuffer* m_streamedIndices = nullptr;
    CDX9IndexBuffer* m_quadIndices = nullptr;
    IDirect3DIndexBuffer9* m_currentIndices = nullptr; // what the device holds

    // State caches.
    IDirect3DPixelShader9* m_pixelShader = nullptr;
    bool m_pixelShaderInUse = false;
    CStageCache m_stageCache[MAX_TEXTURE_STAGES];
    CSamplerCache m_samplerCache[MAX_TEXTURE_SAMPLERS];
    bool m_blendEnabled = false;
    int32_t m_srcBlend = 0, m_dstBlend = 0, m_blendOp = 0; // device values
    bool m_depthWrite = true, m_depthTest = true;
    int32_t m_zFunc = 3;
    float m_depthBias = 0.f;
    bool m_alphaTest = false;
    int32_t m_alphaRef = 0, m_alphaFunc = 7;
    bool m_stencil = false;
    int32_t m_stencilFail = 0, m_stencilZFail = 0, m_stencilPass = 0, m_stencilFunc = 7;
    int32_t m_stencilRef = 0, m_stencilMask = 255, m_stencilWriteMask = 255;
    bool m_lighting = true;
    int32_t m_cullMode = 1;
    bool m_cullInversion = false;
    int32_t m_colorWriteMask = 15;
    Util::CRGBA m_textureFactor{255, 255, 255, 255};
    int32_t m_fillMode = 0;
    CFogSettings m_fog;
    D3DCOLOR m_fogColorSent = 0xFFFFFFFF;

    // Transforms.
    Util::CMatrix34 m_world, m_view;
    Util::CMatrix4 m_worldDevice, m_worldTransposed, m_viewDevice;
    bool m_worldRebuild = true, m_worldUploaded = false;
    bool m_viewRebuild = true, m_viewUploaded = false;
    int m_projKind = PROJ_PERSPECTIVE;
    float m_projParams[4] = {0.1f, 0.1f, 0.1f, 100.f};
    bool m_projFlip = false;
    Util::CMatrix4 m_projDevice, m_projTransposed;
    bool m_projRebuild = true, m_projUploaded = false;
    Util::CMatrix4 m_worldViewTransposed, m_worldViewProjTransposed;
    bool m_combinedDirty = true;
    Util::CMatrix4 m_clipTransform;
    bool m_clipTransformDirty = true;

    // Clip planes, scissor, depth range.
    int32_t m_maxClipPlanes = 0;
    CClipPlane m_clipPlanes[MAX_CLIP_PLANES];
    bool m_clipMaskChanged = false;
    bool m_clipPlanesChanged = false;
    int m_clipMode = -1; // 0 fixed function, 1 vertex shader, -1 never sent
    Util::CVector4 m_scissor{0.f, 0.f, 1.f, 1.f};
    float m_minZ = 0.f, m_maxZ = 1.f;

    // Streams and vertex shader.
    Util::CObsPtr<CDX9VertexBuffer> m_streams[MAX_STREAMS];
    int m_numStreams = 0;
    CDX9VertexBuffer* m_sentStreams[MAX_STREAMS] = {};
    IDirect3DVertexBuffer9* m_sentStreamBuffers[MAX_STREAMS] = {};
    uint32_t m_sentRingGeneration = 0; // of the vertex ring, when a stream holds it
    int m_numSentStreams = 0;
    bool m_streamsDirty = true;
    int m_layoutMode = -1; // input layout last sent: 0 FVF, 1 declaration, -1 none
    CVertexShader* m_requestedVertexShader = nullptr;
    CVertexShader* m_currentVertexShader = nullptr;
    bool m_vertexShaderSent = false; // the device runs m_currentVertexShader's program

    // Textures, render targets, shaders, fonts and queries.
    CDX9ResourceState m_rsc;
};
} // namespace Driver3D
