// The device interface: everything the executable does with the device goes
// through these virtual operations on the object the device library creates.
// The slot order below is part of the contract between the two deliverables and
// must not change; operations that touch the device are valid only between
// init and shutdown.
//
// Matrices follow the maths conventions: the setters of world and view take
// transforms, projection matrices are given and returned in the transposed
// (column-vector) form, which is also what shader constants hold.
#pragma once

#include "driver3d/driver_records.h"
#include "driver3d/font.h"
#include "driver3d/index_buffer.h"
#include "driver3d/occlusion_query.h"
#include "driver3d/resource_listener.h"
#include "driver3d/shader_cache_entry.h"
#include "driver3d/shader_desc.h"
#include "driver3d/texture.h"
#include "driver3d/vertex_buffer.h"
#include "util/matrix34.h"
#include "util/matrix4.h"
#include "util/rgba.h"
#include "util/vector.h"
#include "util/vector4.h"
#include "util/obs_ptr.h"

#include <cstdint>
#include <string>
#include <vector>

class CUtil3D;

namespace Util
{
class CBitmap;
class IMStream;
} // namespace Util

namespace Driver3D
{
class CDrvWndWin;
class CPixelShader;
class CStateBlock;
class CVertexShader;

// Flags of IDriver::clear.
enum EClearFlags
{
    CLEAR_COLOR = 1,
    CLEAR_STENCIL = 2,
    CLEAR_DEPTH = 4,
};

// Results of IDriver::testCooperativeLevel.
enum ECooperativeLevel
{
    DEVICE_OK = 0,
    DEVICE_LOST = 1,
    DEVICE_NEEDS_RESET = 2,
};

class IDriver : public Util::CObsPtrTarget
{
public:
    // 0: shuts the device down, releases it and everything the driver holds.
    virtual ~IDriver() {}

    // 1-18: life cycle, settings, window.
    virtual CUtil3D* getUtil3D() = 0; // valid after init
    virtual void getDisplayModes(std::vector<CDisplaySettings>& modes) = 0;
    virtual void getMultiSampleTypes(const CDisplaySettings& settings, std::vector<int32_t>& types) = 0;
    // Throws a standard exception on failure.
    virtual void init(const CDisplaySettings& settings, const std::string& title, bool show,
                      uint32_t textureCacheSize) = 0;
    virtual void changeSettings(const CDisplaySettings& settings) = 0; // reset pending
    virtual void shutdown() = 0;
    virtual const CDisplaySettings& getSettings() = 0;
    virtual bool isFullscreen() = 0;
    virtual uint32_t getAvailableTextureMem() = 0; // bytes
    virtual int32_t getBackBufferWidth() = 0;
    virtual int32_t getBackBufferHeight() = 0;
    virtual bool readBackBuffer(Util::CBitmap& bitmap) = 0;
    virtual CDrvWndWin* getWindow() = 0;
    virtual void getWindowState(CWindowState& state) = 0;
    virtual void enableStats(bool on) = 0;
    virtual void getStats(CDriverStats& stats) = 0;
    virtual int32_t testCooperativeLevel() = 0; // ECooperativeLevel
    virtual void reset() = 0;

    // 19-25: frame.
    virtual void beginScene() = 0;
    virtual void endScene() = 0;
    virtual bool isSceneEnded() = 0; // true before the first beginScene
    virtual void clear(uint32_t flags, const Util::CRGBA& color, float depth, int32_t stencil) = 0;
    virtual void present() = 0;
    virtual uint64_t getFrameCount() = 0;
    virtual bool pumpMessages() = 0; // false once the quit message was seen

    // 26-34: scissor (fractions of the target), depth range, clip planes
    // (world space, a x + b y + c z + d).
    virtual void setScissor(float x, float y, float width, float height) = 0;
    virtual Util::CVector4 getScissor() = 0; // (x, y, width, height)
    virtual void setDepthRange(float minZ, float maxZ) = 0;
    virtual void getDepthRange(float& minZ, float& maxZ) = 0;
    virtual int32_t getMaxClipPlanes() = 0;
    virtual void setClipPlane(int32_t index, const float plane[4]) = 0;
    virtual void getClipPlane(int32_t index, float plane[4]) = 0;
    virtual void enableClipPlane(int32_t index, bool on) = 0;
    virtual bool isClipPlaneEnabled(int32_t index) = 0;

    // 35-42: render targets and capabilities.
    // A one-target set (null colour: the back buffer).
    virtual void setRenderTarget(CTexture* color, CTexture* depth, int32_t cubeFace) = 0;
    virtual void getRenderTarget(CTexture*& color, CTexture*& depth, int32_t* cubeFace, bool* enabled,
                                 int32_t index) = 0;
    // Throws on an invalid set.
    virtual void setRenderTargets(const CRenderTargetSet& targets) = 0;
    virtual void getRenderTargets(CRenderTargetSet& targets) = 0;
    virtual int32_t getNumTextureStages() = 0;
    virtual int32_t getReserved() = 0; // always 0
    virtual const CDriverCaps& getCaps() = 0;
    virtual void getAdapterModes(std::vector<CDisplaySettings>& modes) = 0;

    // 43-50: resources and state. Buffers belong to the caller.
    virtual IVertexBuffer* createVertexBuffer(uint32_t format, uint32_t count, int32_t kind) = 0;
    virtual IIndexBuffer* createIndexBuffer(uint32_t count, int32_t kind) = 0;
    virtual void setStateBlock(const CStateBlock& block) = 0;
    virtual int32_t setVertexBuffer(IVertexBuffer* buffer) = 0; // returns 1
    virtual void setVertexShader(CVertexShader* shader) = 0;    // null: none
    virtual void uploadTexture(CTexture* texture) = 0;
    virtual void createPixelShaderDrvInfo(CPixelShader* shader) = 0;
    virtual void createVertexShaderDrvInfo(CVertexShader* shader) = 0;

    // 51-55: vertex-shader constants (float4 registers).
    virtual void setVertexShaderConstant(uint32_t reg, const float* xyzw) = 0;
    virtual void setVertexShaderConstant4f(uint32_t reg, float x, float y, float z, float w) = 0;
    virtual void setWorldViewProjConstants(uint32_t firstReg) = 0; // four registers
    virtual void setWorldViewConstants(uint32_t firstReg) = 0;
    virtual void setWorldConstants(uint32_t firstReg) = 0;

    // 56-60: fog.
    virtual void setFog(const CFogSettings& fog) = 0;
    virtual CFogSettings getFog() = 0;
    virtual void enableFog(bool on) = 0;
    virtual bool isFogEnabled() = 0;
    virtual void setFogColor(Util::CRGBA color) = 0;

    // 61-67: draws from the current vertex buffer.
    virtual void drawTriList(uint32_t firstVertex, uint32_t numTriangles) = 0;
    virtual void drawTriStrip(uint32_t firstVertex, uint32_t numTriangles) = 0;
    virtual void drawLineList(uint32_t firstVertex, uint32_t numLines) = 0;
    virtual void drawQuads(uint32_t firstVertex, uint32_t numQuads) = 0;
    virtual void drawPointList(uint32_t firstVertex, uint32_t numPoints) = 0;
    virtual void drawIndexedTriList(IIndexBuffer* indices, uint32_t firstIndex, uint32_t numTriangles,
                                    uint32_t firstVertex) = 0;
    virtual void drawIndexedTriStrip(IIndexBuffer* indices, uint32_t firstIndex, uint32_t numTriangles,
                                     uint32_t firstVertex) = 0;

    // 68-82: transforms.
    virtual void setWorldMatrix(const Util::CMatrix34& world) = 0;
    virtual void setViewMatrix(const Util::CMatrix34& view) = 0;
    virtual void setProjectionMatrix(const Util::CMatrix4& projection) = 0; // transposed form
    virtual void setPerspectiveOffCenter(float halfWidth, float halfHeight, float zNear, float zFar) = 0;
    virtual void setInfinitePerspective(float halfWidth, float halfHeight, float zNear, float depthScale) = 0;
    // x in [0, width], y in [0, height] (downwards when flip), depth 0 to 1.
    virtual void setScreenOrthographic(float width, float height, bool flip) = 0;
    virtual void getWorldMatrix(Util::CMatrix34& world) = 0;
    virtual void getViewMatrix(Util::CMatrix34& view) = 0;
    virtual Util::CMatrix34 getWorldViewMatrix() = 0;
    virtual void getWorldViewProjMatrix(Util::CMatrix4& m) = 0; // transposed form
    virtual void getWorldViewMatrix4(Util::CMatrix4& m) = 0;    // transposed form
    virtual void getProjectionMatrix(Util::CMatrix4& m) = 0;    // transposed form
    virtual void getWorldMatrix4(Util::CMatrix4& m) = 0;        // transposed form
    virtual void projectPoint(const Util::CVector& in, Util::CVector& out) = 0;
    virtual void projectPoints(Util::CVector* out, const Util::CVector* in, uint32_t count) = 0;

    // 83-86: render targets and streamed buffers.
    virtual CTexture2DRenderable* createRenderTarget2D(int32_t bufferType, int32_t width, int32_t height,
                                                       const std::string& shareName, bool systemMemory) = 0;
    virtual CTextureCubicRenderable* createRenderTargetCube(int32_t bufferType, int32_t size,
                                                            const std::string& shareName) = 0;
    virtual bool getRenderTargetData(CTexture2DRenderable* destination, CTexture2DRenderable* source) = 0;
    virtual void flushStreamedBuffers() = 0;

    // 87-94: stages, pixel constants, debug and copies.
    virtual void setBumpEnvMatrix(uint32_t stage, const float* m) = 0; // m00, m01, m10, m11
    virtual void setPixelShaderConstant4f(uint32_t reg, float x, float y, float z, float w) = 0;
    virtual void showStencilBuffer() = 0;
    virtual void setCullInversion(bool on) = 0;
    virtual bool getCullInversion() = 0;
    virtual void applyDefaultStates() = 0;
    virtual void copyTexture(CTexture* source, CTexture* destination, uint32_t count,
                             const CTextureRect* sourceRects, const CTextureRect* destinationRects,
                             int32_t sourceFace, int32_t destinationFace) = 0;
    virtual void copyRects(CTexture* source, CTexture* destination, uint32_t count,
                           const CTextureRect* sourceRects, const CTextureRect* destinationRects,
                           int32_t sourceFace, int32_t destinationFace) = 0;

    // 95-100: fonts, shaders, queries.
    virtual IFont* createFont(const std::string& faceName, int32_t height, uint32_t italicFlags) = 0;
    // Null on failure with the compiler's message in `error`.
    virtual const CShaderCacheEntry* compileShader(const std::string& sourceOrFile, bool isFile,
                                                   const TDefineList& defines, const std::string& profile,
                                                   std::string& error) = 0;
    virtual void serialShaderCache(Util::IMStream& stream) = 0;
    virtual void rebuildVertexShaders() = 0;
    virtual IOcclusionQuery* createOcclusionQuery() = 0; // null when the device has none
    virtual void destroyOcclusionQuery(IOcclusionQuery* query) = 0;

    // 101-107: object registry, the library's memory files, draw limit.
    virtual void registerObject(IResourceListener* listener) = 0;
    virtual void unregisterObject(IResourceListener* listener) = 0;
    virtual bool isObjectRegistered(IResourceListener* listener) = 0;
    // The vector stays the caller's.
    virtual void addMemoryFile(const std::string& fileName, const std::vector<uint8_t>* data) = 0;
    virtual void getMemoryFileNames(std::vector<std::string>& names) = 0;
    virtual void getUsedFileNames(std::vector<std::string>& names) = 0;
    virtual void setMaxDrawCalls(int32_t maxDrawCalls) = 0; // 0: no limit
};
} // namespace Driver3D
