// Test double of the device interface: records every call and answers with
// scripted results, so code above the device layer can be tested without one.
// Never linked into a deliverable.
//
// Reading what happened:
//   calls        every operation as "name(arg, arg, ...)" in call order
//                (floats printed with %g, pointers as p<n> numbered by first
//                appearance, null as "null": "setVertexShader(null)"); buffer
//                creations end in " -> p<n>" and deletions are logged as
//                deleteVertexBuffer(p<n>) / deleteIndexBuffer(p<n>)
//   names()      the names alone; count(name), indexOf(name[, from]),
//                drawsNamed(name)
//   draws        each draw with the bound vertex buffer's format and a copy of
//                its vertex bytes (and index bytes for indexed draws) taken at
//                draw time, so buffers deleted right after drawing can still
//                be inspected
//   stateBlocks  a copy of every block given to setStateBlock
//   pixelConstants / vertexConstants: the last value of each register
//   the getters' state (matrices, scissor, depth range, fog, targets, ...)
//   is kept as set, so save/restore code can be checked through the getters.
//
// Scripting results (public fields, set before the code under test runs):
//   failVertexBufferAfter / failIndexBufferAfter: number of creations that
//     succeed before every later one fails (-1: never); failing creations
//     return null, or throw "unable to allocate a vertex buffer" /
//     "unable to allocate an index buffer" when throwOnBufferFailure is set
//   shaderInfos[source]: the compiled data a pixel shader whose description
//     source is `source` receives from createPixelShaderDrvInfo (setStateBlock
//     makes the record of a block's pixel shader like the device does; like
//     the device, create*ShaderDrvInfo keeps a record the shader already has,
//     though every call is still recorded)
//   vertexShaderInfos[source]: the same for vertex shaders, whose record
//     setVertexShader makes on first selection like the device does
//   scriptedCompiles: outcomes of the next compileShader calls, consumed in
//     call order before anything else (an error text, or a result)
//   compileResults[source] / compileError / compileUnknownSucceeds
//   compileDefines: the define list of every compileShader call, in order
//   failRenderTargetAfter: render-target creations (2D and cube) that succeed
//     before every later one returns null (-1: never)
//   renderTargetsSupported, occlusionQueriesSupported, queryPollResult,
//   queryPixelCount, cooperativeLevel, settings, caps, windowState, stats
//
// Benchmarks set `recording` to false: the fake then keeps its state
// (matrices, constants, fog, targets) but records no calls, blocks or draws,
// and allocates nothing for calls that only change state.
#pragma once

#include "driver3d/driver.h"
#include "driver3d/pixel_shader.h"
#include "driver3d/state_block.h"
#include "driver3d/vertex_shader.h"
#include "driver3d/util3d.h"

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Driver3DTest
{
class CRecordingDriver;

struct CDrawCall
{
    std::string name;   // drawTriList, drawIndexedTriStrip, ...
    uint32_t first = 0; // first vertex, or first index for indexed draws
    uint32_t count = 0; // primitives
    uint32_t baseVertex = 0;
    Driver3D::IVertexBuffer* vertexBuffer = nullptr;
    uint32_t format = 0;
    std::vector<uint8_t> vertices; // bound buffer's bytes at draw time
    Driver3D::IIndexBuffer* indexBuffer = nullptr;
    std::vector<uint16_t> indices;

    // Float `i` of vertex `v` of the snapshot (stride from the format).
    float vertexFloat(uint32_t v, uint32_t i) const;
};

class CFakeVertexBuffer : public Driver3D::IVertexBuffer
{
public:
    CFakeVertexBuffer(CRecordingDriver* owner, uint32_t format, uint32_t count, int kind);
    ~CFakeVertexBuffer() override;

    uint32_t getVertexFormat() override { return format; }
    uint32_t getNumTexCoordSets() override { return (format >> 23) & 0xF; }
    uint32_t getNumVertices() override { return count; }
    uint32_t getStride() override;
    int getComponentOffset(uint32_t component) override;
    void* lock(uint32_t n) override;
    void* lockRange(int mode) override;
    void* lockVertices(int mode, uint32_t first, uint32_t n) override;
    bool unlock() override;
    bool isLocked() override { return locked; }
    void* getBaseVertex() override { return lastLock; }
    bool takeContentsLost(bool clear) override;
    bool holdsLastLock() override { return !locked && lastLock && keepsLastLock; }

    Util::CObsPtr<Driver3D::IDriver> owner;
    uint32_t format;
    uint32_t count;
    int kind;
    std::vector<uint8_t> data;
    bool locked = false;
    void* lastLock = nullptr;
    bool contentsLost = true;
    int lockCalls = 0;      // lock (n)
    int lockRangeCalls = 0; // lockRange
    int lastLockMode = -1;
    // The range of the last lockVertices (first, count); lockRange sets the
    // whole buffer.
    uint32_t lockedFirst = 0, lockedCount = 0;
    // Every such range, in order of the locks.
    std::vector<std::pair<uint32_t, uint32_t>> lockedRanges;
    // What holdsLastLock answers after a lock (false: as if a streamed
    // buffer's ring range had been taken again).
    bool keepsLastLock = true;
};

class CFakeIndexBuffer : public Driver3D::IIndexBuffer
{
public:
    CFakeIndexBuffer(CRecordingDriver* owner, uint32_t count, int kind);
    ~CFakeIndexBuffer() override;

    uint32_t getNumIndices() override { return count; }
    uint16_t* lock(uint32_t n) override;
    uint16_t* lockRange(int mode) override;
    bool unlock() override;
    bool takeContentsLost(bool clear) override;
    bool holdsLastLock() override { return !locked && written && keepsLastLock; }

    Util::CObsPtr<Driver3D::IDriver> owner;
    uint32_t count;
    int kind;
    std::vector<uint16_t> data;
    bool locked = false;
    bool contentsLost = true;
    int lockCalls = 0;
    int lockRangeCalls = 0;
    bool failLocks = false;    // lockRange and lock return null
    bool written = false;      // a lock succeeded
    bool keepsLastLock = true; // as the vertex buffer's
};

class CFakePixelShaderDrvInfo : public Driver3D::CPixelShaderDrvInfo
{
public:
    explicit CFakePixelShaderDrvInfo(const Driver3D::CShaderCacheEntry& entry) : entry(entry) {}
    const Driver3D::CShaderCacheEntry* getShaderInfo() override { return &entry; }
    Driver3D::CShaderCacheEntry entry;
};

class CFakeVertexShaderDrvInfo : public Driver3D::CVertexShaderDrvInfo
{
public:
    explicit CFakeVertexShaderDrvInfo(const Driver3D::CShaderCacheEntry& entry) : entry(entry) {}
    const Driver3D::CShaderCacheEntry* getShaderInfo() override { return &entry; }
    Driver3D::CShaderCacheEntry entry;
};

class CFakeRenderTarget2D : public Driver3D::CTexture2DRenderable
{
public:
    CFakeRenderTarget2D(int format, int width, int height, const std::string& shareName)
        : format(format), width(width), height(height), shareName(shareName)
    {
    }
    int getFormat() override { return format; }
    std::string getShareName() override { return shareName; }
    int getDimension() override { return 2; }
    bool takeContentsLost(bool clear) override;
    int getWidth() override { return width; }
    int getHeight() override { return height; }
    void resize(int w, int h) override
    {
        width = w;
        height = h;
    }
    int format, width, height;
    std::string shareName;
    bool contentsLost = true;
};

class CFakeRenderTargetCube : public Driver3D::CTextureCubicRenderable
{
public:
    CFakeRenderTargetCube(int format, int size, const std::string& shareName)
        : format(format), size(size), shareName(shareName)
    {
    }
    int getFormat() override { return format; }
    std::string getShareName() override { return shareName; }
    int getWidth() override { return size; }
    int getHeight() override { return size; }
    void releaseBitmaps() override {}
    int getSize() override { return size; }
    void setSize(int s) override { size = s; }
    bool takeContentsLost(bool clear) override
    {
        const bool lost = contentsLost;
        if (clear)
            contentsLost = false;
        return lost;
    }
    int format, size;
    std::string shareName;
    bool contentsLost = true;
};

class CRecordingDriver : public Driver3D::IDriver
{
public:
    CRecordingDriver();
    ~CRecordingDriver() override;

    // ---- what the test reads
    std::vector<std::string> calls;
    std::vector<CDrawCall> draws;
    std::vector<Driver3D::CStateBlock> stateBlocks;
    std::map<uint32_t, Util::CVector4> pixelConstants;
    std::map<uint32_t, Util::CVector4> vertexConstants;
    int liveVertexBuffers = 0;
    int liveIndexBuffers = 0;

    std::vector<std::string> names() const;
    int count(const std::string& name) const;
    // The draws named `name` (as "drawIndexedTriList"), in call order.
    std::vector<const CDrawCall*> drawsNamed(const std::string& name) const;
    // Position of the first call named `name` at or after `from`, -1 if none.
    int indexOf(const std::string& name, int from = 0) const;
    void clearRecords();
    bool recording = true; // false: state only (see the banner)

    // ---- scripted results and device state
    int failVertexBufferAfter = -1;
    int failIndexBufferAfter = -1;
    bool throwOnBufferFailure = false;
    std::map<std::string, Driver3D::CShaderCacheEntry> shaderInfos;
    std::map<std::string, Driver3D::CShaderCacheEntry> vertexShaderInfos;
    struct CCompileOutcome
    {
        bool succeeds = true;
        std::string error;                  // when it fails
        Driver3D::CShaderCacheEntry result; // when it succeeds
    };
    std::deque<CCompileOutcome> scriptedCompiles;
    std::vector<Driver3D::TDefineList> compileDefines;
    std::map<std::string, Driver3D::CShaderCacheEntry> compileResults;
    bool compileUnknownSucceeds = true;
    std::string compileError = "compile error";
    bool renderTargetsSupported = true;
    int failRenderTargetAfter = -1; // render-target creations that succeed before every later one fails
    bool occlusionQueriesSupported = true;
    int queryPollResult = Driver3D::QUERY_VISIBLE;
    uint32_t queryPixelCount = 0;
    int32_t cooperativeLevel = Driver3D::DEVICE_OK;
    Driver3D::CDisplaySettings settings;
    Driver3D::CDriverCaps caps;
    Driver3D::CWindowState windowState;
    Driver3D::CDriverStats stats;

    Util::CMatrix34 world;
    Util::CMatrix34 view;
    Util::CMatrix4 projection; // transposed form
    Util::CVector4 scissor{0.0f, 0.0f, 1.0f, 1.0f};
    float minZ = 0.0f;
    float maxZ = 1.0f;
    Driver3D::CFogSettings fog;
    Driver3D::CRenderTargetSet targets;
    bool cullInversion = false;
    bool sceneEnded = true;
    uint64_t frameCount = 0;
    Driver3D::IVertexBuffer* currentVertexBuffer = nullptr;
    Driver3D::CVertexShader* currentVertexShader = nullptr;
    float clipPlanes[6][4] = {};
    bool clipPlaneEnabled[6] = {};
    CUtil3D util3D; // initialised by init
    std::vector<Driver3D::IResourceListener*> listeners;

    // Called by the fake buffers.
    void onVertexBufferDeleted(Driver3D::IVertexBuffer* buffer);
    void onIndexBufferDeleted(Driver3D::IIndexBuffer* buffer);
    void record(const std::string& call)
    {
        if (recording)
            calls.push_back(call);
    }
    std::string name(const void* pointer);

    // ---- IDriver
    CUtil3D* getUtil3D() override;
    void getDisplayModes(std::vector<Driver3D::CDisplaySettings>& modes) override;
    void getMultiSampleTypes(const Driver3D::CDisplaySettings& s, std::vector<int32_t>& types) override;
    void init(const Driver3D::CDisplaySettings& s, const std::string& title, bool show,
              uint32_t textureCacheSize) override;
    void changeSettings(const Driver3D::CDisplaySettings& s) override;
    void shutdown() override;
    const Driver3D::CDisplaySettings& getSettings() override { return settings; }
    bool isFullscreen() override { return settings.fullscreen; }
    uint32_t getAvailableTextureMem() override { return 256u << 20; }
    int32_t getBackBufferWidth() override { return settings.width; }
    int32_t getBackBufferHeight() override { return settings.height; }
    bool readBackBuffer(Util::CBitmap& bitmap) override;
    Driver3D::CDrvWndWin* getWindow() override { return nullptr; }
    void getWindowState(Driver3D::CWindowState& state) override { state = windowState; }
    void enableStats(bool on) override;
    void getStats(Driver3D::CDriverStats& s) override { s = stats; }
    int32_t testCooperativeLevel() override { return cooperativeLevel; }
    void reset() override;
    void beginScene() override;
    void endScene() override;
    bool isSceneEnded() override { return sceneEnded; }
    void clear(uint32_t flags, const Util::CRGBA& color, float depth, int32_t stencil) override;
    void present() override;
    uint64_t getFrameCount() override { return frameCount; }
    bool pumpMessages() override;
    void setScissor(float x, float y, float width, float height) override;
    Util::CVector4 getScissor() override { return scissor; }
    void setDepthRange(float minZ, float maxZ) override;
    void getDepthRange(float& outMin, float& outMax) override;
    int32_t getMaxClipPlanes() override { return 6; }
    void setClipPlane(int32_t index, const float plane[4]) override;
    void getClipPlane(int32_t index, float plane[4]) override;
    void enableClipPlane(int32_t index, bool on) override;
    bool isClipPlaneEnabled(int32_t index) override;
    void setRenderTarget(Driver3D::CTexture* color, Driver3D::CTexture* depth, int32_t cubeFace) override;
    void getRenderTarget(Driver3D::CTexture*& color, Driver3D::CTexture*& depth, int32_t* cubeFace,
                         bool* enabled, int32_t index) override;
    void setRenderTargets(const Driver3D::CRenderTargetSet& set) override;
    void getRenderTargets(Driver3D::CRenderTargetSet& set) override { set = targets; }
    int32_t getNumTextureStages() override { return caps.numTextureStages; }
    int32_t getReserved() override { return 0; }
    const Driver3D::CDriverCaps& getCaps() override { return caps; }
    void getAdapterModes(std::vector<Driver3D::CDisplaySettings>& modes) override;
    Driver3D::IVertexBuffer* createVertexBuffer(uint32_t format, uint32_t count, int32_t kind) override;
    Driver3D::IIndexBuffer* createIndexBuffer(uint32_t count, int32_t kind) override;
    void setStateBlock(const Driver3D::CStateBlock& block) override;
    int32_t setVertexBuffer(Driver3D::IVertexBuffer* buffer) override;
    void setVertexShader(Driver3D::CVertexShader* shader) override;
    void uploadTexture(Driver3D::CTexture* texture) override;
    void createPixelShaderDrvInfo(Driver3D::CPixelShader* shader) override;
    void createVertexShaderDrvInfo(Driver3D::CVertexShader* shader) override;
    void setVertexShaderConstant(uint32_t reg, const float* xyzw) override;
    void setVertexShaderConstant4f(uint32_t reg, float x, float y, float z, float w) override;
    void setWorldViewProjConstants(uint32_t firstReg) override;
    void setWorldViewConstants(uint32_t firstReg) override;
    void setWorldConstants(uint32_t firstReg) override;
    void setFog(const Driver3D::CFogSettings& f) override;
    Driver3D::CFogSettings getFog() override { return fog; }
    void enableFog(bool on) override;
    bool isFogEnabled() override { return fog.enabled; }
    void setFogColor(Util::CRGBA color) override;
    void drawTriList(uint32_t firstVertex, uint32_t numTriangles) override;
    void drawTriStrip(uint32_t firstVertex, uint32_t numTriangles) override;
    void drawLineList(uint32_t firstVertex, uint32_t numLines) override;
    void drawQuads(uint32_t firstVertex, uint32_t numQuads) override;
    void drawPointList(uint32_t firstVertex, uint32_t numPoints) override;
    void drawIndexedTriList(Driver3D::IIndexBuffer* indices, uint32_t firstIndex, uint32_t numTriangles,
                            uint32_t firstVertex) override;
    void drawIndexedTriStrip(Driver3D::IIndexBuffer* indices, uint32_t firstIndex, uint32_t numTriangles,
                             uint32_t firstVertex) override;
    void setWorldMatrix(const Util::CMatrix34& m) override;
    void setViewMatrix(const Util::CMatrix34& m) override;
    void setProjectionMatrix(const Util::CMatrix4& m) override;
    void setPerspectiveOffCenter(float halfWidth, float halfHeight, float zNear, float zFar) override;
    void setInfinitePerspective(float halfWidth, float halfHeight, float zNear, float depthScale) override;
    void setScreenOrthographic(float width, float height, bool flip) override;
    void getWorldMatrix(Util::CMatrix34& m) override { m = world; }
    void getViewMatrix(Util::CMatrix34& m) override { m = view; }
    Util::CMatrix34 getWorldViewMatrix() override { return view * world; }
    void getWorldViewProjMatrix(Util::CMatrix4& m) override;
    void getWorldViewMatrix4(Util::CMatrix4& m) override;
    void getProjectionMatrix(Util::CMatrix4& m) override { m = projection; }
    void getWorldMatrix4(Util::CMatrix4& m) override;
    void projectPoint(const Util::CVector& in, Util::CVector& out) override;
    void projectPoints(Util::CVector* out, const Util::CVector* in, uint32_t n) override;
    Driver3D::CTexture2DRenderable* createRenderTarget2D(int32_t bufferType, int32_t width, int32_t height,
                                                         const std::string& shareName,
                                                         bool systemMemory) override;
    Driver3D::CTextureCubicRenderable* createRenderTargetCube(int32_t bufferType, int32_t size,
                                                              const std::string& shareName) override;
    bool getRenderTargetData(Driver3D::CTexture2DRenderable* destination,
                             Driver3D::CTexture2DRenderable* source) override;
    void flushStreamedBuffers() override { record("flushStreamedBuffers()"); }
    void setBumpEnvMatrix(uint32_t stage, const float* m) override;
    void setPixelShaderConstant4f(uint32_t reg, float x, float y, float z, float w) override;
    void showStencilBuffer() override { record("showStencilBuffer()"); }
    void setCullInversion(bool on) override;
    bool getCullInversion() override { return cullInversion; }
    void applyDefaultStates() override { record("applyDefaultStates()"); }
    void copyTexture(Driver3D::CTexture* source, Driver3D::CTexture* destination, uint32_t n,
                     const Driver3D::CTextureRect* sourceRects,
                     const Driver3D::CTextureRect* destinationRects, int32_t sourceFace,
                     int32_t destinationFace) override;
    void copyRects(Driver3D::CTexture* source, Driver3D::CTexture* destination, uint32_t n,
                   const Driver3D::CTextureRect* sourceRects, const Driver3D::CTextureRect* destinationRects,
                   int32_t sourceFace, int32_t destinationFace) override;
    Driver3D::IFont* createFont(const std::string& faceName, int32_t height, uint32_t italicFlags) override;
    const Driver3D::CShaderCacheEntry* compileShader(const std::string& sourceOrFile, bool isFile,
                                                     const Driver3D::TDefineList& defines,
                                                     const std::string& profile, std::string& error) override;
    void serialShaderCache(Util::IMStream& stream) override { record("serialShaderCache()"); }
    void rebuildVertexShaders() override { record("rebuildVertexShaders()"); }
    Driver3D::IOcclusionQuery* createOcclusionQuery() override;
    void destroyOcclusionQuery(Driver3D::IOcclusionQuery* query) override;
    void registerObject(Driver3D::IResourceListener* listener) override;
    void unregisterObject(Driver3D::IResourceListener* listener) override;
    bool isObjectRegistered(Driver3D::IResourceListener* listener) override;
    void addMemoryFile(const std::string& fileName, const std::vector<uint8_t>* data) override;
    void getMemoryFileNames(std::vector<std::string>& names) override;
    void getUsedFileNames(std::vector<std::string>& names) override;
    void setMaxDrawCalls(int32_t maxDrawCalls) override;

    std::map<std::string, const std::vector<uint8_t>*> memoryFiles;
    std::vector<std::string> usedFiles;

private:
    void recordDraw(const char* name, uint32_t first, uint32_t n, Driver3D::IIndexBuffer* indices,
                    uint32_t baseVertex);

    // Whether the next render-target creation succeeds (and counts it).
    bool takeRenderTarget();

    int m_vertexBuffersCreated = 0;
    int m_renderTargetsCreated = 0;
    int m_indexBuffersCreated = 0;
    std::map<const void*, int> m_pointerNames;
    int m_pointersNamed = 0;
    std::map<std::string, Driver3D::CShaderCacheEntry> m_compiledUnknown;
    std::list<Driver3D::CShaderCacheEntry> m_scriptedResults; // stable addresses
    // Like the device layer, the fake deletes at its end the shader records
    // that no shader deleted (a reset shader only drops its link).
    std::vector<Util::CObsPtr<Driver3D::CPixelShaderDrvInfo>> m_pixelRecords;
    std::vector<Util::CObsPtr<Driver3D::CVertexShaderDrvInfo>> m_vertexRecords;
};

// Formats arguments the way the call log does.
std::string fmt(float value);
} // namespace Driver3DTest
