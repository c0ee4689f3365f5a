/*
 * Stands in for a real 3D driver: calls made on it draw nothing but become text lines such as
 * "beginScene()", and draw calls also become snapshots of the bound vertex and index data. State
 * set by the caller, such as matrices, fog and render targets, is kept in members whether or not
 * recording is on, and the getters answer from it. Fake buffers, fonts and queries point back to
 * the driver and report through it; buffers also announce their own deletion. Thresholds and
 * scripted results set from outside decide when creating a buffer, render target or shader fails.
 */
#include "recording_driver.h"

#include "driver3d/vertex_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace Driver3DTest
{
using namespace Driver3D;

// "%g" keeps six significant digits and drops trailing zeros, so 1.0f gives "1", 0.5f gives "0.5"
// and 1234567.0f gives "1.23457e+06". Expected strings must be written in this form.
std::string fmt(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(value));
    return text;
}

namespace
{
// The separator is added only when text already holds something, so {"a", "b"} gives "a, b", while
// an empty first part leaves no comma behind.
std::string join(std::initializer_list<std::string> parts)
{
    std::string text;
    for (const std::string& part : parts)
    {
        if (!text.empty())
            text += ", ";
        text += part;
    }
    return text;
}

// Builds the form that names, count and indexOf depend on: they cut an entry at its first "(", so
// the name itself must not contain one.
std::string call(const char* name, std::initializer_list<std::string> args = {})
{
    return std::string(name) + "(" + join(args) + ")";
}

// The 64-bit parameter takes signed and unsigned 32-bit arguments without changing them: a
// uint32_t of 0xFFFFFFFF prints as 4294967295, not -1.
std::string num(int64_t value)
{
    return std::to_string(value);
}

std::string flag(bool value)
{
    return value ? "true" : "false";
}

// The fake behind a vertex-buffer pointer (null for a buffer made elsewhere).
CFakeVertexBuffer* fakeOf(IVertexBuffer* buffer)
{
    return dynamic_cast<CFakeVertexBuffer*>(buffer);
}

// Turns drawn text into a log line with position, text and packed colour. The text goes in
// unquoted, so a comma inside it looks like an argument separator.
class CFakeFont : public IFont
{
public:
    explicit CFakeFont(CRecordingDriver* owner) : m_owner(owner) {}
    void drawText(float x, float y, const std::string& text, Util::CRGBA color) override
    {
        // If the pointer yields no recording driver, the call is dropped silently.
        if (CRecordingDriver* owner = dynamic_cast<CRecordingDriver*>(m_owner.get()))
            owner->record(call("drawText", {fmt(x), fmt(y), text, num(color.toUint32())}));
    }

private:
    Util::CObsPtr<IDriver> m_owner;
};

// Answers come from the driver's queryPollResult and queryPixelCount at the moment of asking, not
// from what was drawn between begin and end. Changing those fields between two polls therefore
// changes the outcome, for every query of that driver at once.
class CFakeQuery : public IOcclusionQuery
{
public:
    explicit CFakeQuery(CRecordingDriver* owner) : m_owner(owner) {}
    void begin() override { log("begin"); }
    void end() override { log("end"); }
    int poll() override
    {
        CRecordingDriver* owner = driver();
        return owner ? owner->queryPollResult : QUERY_NOT_READY;
    }
    uint32_t getPixelCount() override
    {
        CRecordingDriver* owner = driver();
        // Follows the same readiness as poll: the count reads 0 until the poll result is something
        // other than QUERY_NOT_READY.
        return owner && owner->queryPollResult != QUERY_NOT_READY ? owner->queryPixelCount : 0;
    }

private:
    CRecordingDriver* driver() { return dynamic_cast<CRecordingDriver*>(m_owner.get()); }
    void log(const char* what)
    {
        // createOcclusionQuery logs no name, so a query usually gets its number here, at its first
        // logged use.
        if (CRecordingDriver* owner = driver())
            owner->record(std::string("query.") + what + "(" + owner->name(this) + ")");
    }
    Util::CObsPtr<IDriver> m_owner;
};
} // namespace

// Reads the i-th 32-bit float of vertex v from the snapshot. With a 24-byte vertex, v = 2 and i =
// 1 read at byte 2 * 24 + 4 = 52. i is not held to the vertex size, so a larger one runs on into
// the next vertex.
float CDrawCall::vertexFloat(uint32_t v, uint32_t i) const
{
    float value = 0.0f;
    const size_t at = size_t(v) * getVertexSize(format) + 4 * i;
    // A position past the end, or a draw recorded without vertex data, gives 0. memcpy is used
    // because the bytes carry no promise of float alignment.
    if (at + 4 <= vertices.size())
        std::memcpy(&value, vertices.data() + at, 4);
    return value;
}

// ---- buffers

CFakeVertexBuffer::CFakeVertexBuffer(CRecordingDriver* driver, uint32_t format, uint32_t count, int kind)
    : owner(driver), format(format), count(count), kind(kind), data(size_t(count) * getVertexSize(format), 0)
{
}

// Reports while the object still has its address, so the driver can lower its live count and
// forget the pointer.
CFakeVertexBuffer::~CFakeVertexBuffer()
{
    if (CRecordingDriver* driver = dynamic_cast<CRecordingDriver*>(owner.get()))
        driver->onVertexBufferDeleted(this);
}

uint32_t CFakeVertexBuffer::getStride()
{
    return getVertexSize(format);
}

int CFakeVertexBuffer::getComponentOffset(uint32_t component)
{
    // The qualification is needed: the member of the same name hides the free function, which
    // takes the component first and the format second.
    return Driver3D::getComponentOffset(component, format);
}

// Starts the buffer afresh with n zeroed vertices, so old contents are gone and pointers from
// earlier locks may no longer be valid. For 4 vertices of 20 bytes, data becomes 80 zero bytes.
void* CFakeVertexBuffer::lock(uint32_t n)
{
    ++lockCalls;
    locked = true;
    count = n;
    data.assign(size_t(n) * getStride(), 0);
    lastLock = data.data();
    return lastLock;
}

// Unlike lock, keeps size and bytes and hands out the whole storage. The mode is only noted for
// inspection and does not change what happens.
void* CFakeVertexBuffer::lockRange(int mode)
{
    ++lockRangeCalls;
    lastLockMode = mode;
    locked = true;
    lastLock = data.data();
    lockedFirst = 0;
    lockedCount = count;
    lockedRanges.emplace_back(0, count);
    return lastLock;
}

// Shares the counting and mode noting of lockRange, then narrows the noted range. The pointer
// returned is still the start of the buffer: for first = 10 and n = 4 the range is {10, 4}, but
// the address is that of vertex 0.
void* CFakeVertexBuffer::lockVertices(int mode, uint32_t first, uint32_t n)
{
    void* start = lockRange(mode);
    lockedFirst = first;
    lockedCount = n;
    // Overwrites the full-buffer entry lockRange has just appended, so one lock leaves one range.
    lockedRanges.back() = {first, n};
    return start;
}

bool CFakeVertexBuffer::unlock()
{
    locked = false;
    return true;
}

// With clear set this reads and resets: after a loss the first call returns true and the next
// false. Without it the flag is only looked at.
bool CFakeVertexBuffer::takeContentsLost(bool clear)
{
    const bool lost = contentsLost;
    if (clear)
        contentsLost = false;
    return lost;
}

CFakeIndexBuffer::CFakeIndexBuffer(CRecordingDriver* driver, uint32_t count, int kind)
    : owner(driver), count(count), kind(kind), data(count, 0)
{
}

CFakeIndexBuffer::~CFakeIndexBuffer()
{
    if (CRecordingDriver* driver = dynamic_cast<CRecordingDriver*>(owner.get()))
        driver->onIndexBufferDeleted(this);
}

// Attempts are counted before failLocks is tested, so failed ones show in lockCalls too. A failure
// returns null and leaves size, contents and flags as they were; a success replaces the contents
// with n zeros.
uint16_t* CFakeIndexBuffer::lock(uint32_t n)
{
    ++lockCalls;
    if (failLocks)
        return nullptr;
    locked = true;
    written = true;
    count = n;
    data.assign(n, 0);
    return data.data();
}

// Keeps the existing indices, so a caller may rewrite just some of them. Failures are counted here
// as well, and mode has no effect.
uint16_t* CFakeIndexBuffer::lockRange(int mode)
{
    ++lockRangeCalls;
    if (failLocks)
        return nullptr;
    locked = true;
    written = true;
    return data.data();
}

bool CFakeIndexBuffer::unlock()
{
    locked = false;
    return true;
}

bool CFakeIndexBuffer::takeContentsLost(bool clear)
{
    const bool lost = contentsLost;
    if (clear)
        contentsLost = false;
    return lost;
}

bool CFakeRenderTarget2D::takeContentsLost(bool clear)
{
    const bool lost = contentsLost;
    if (clear)
        contentsLost = false;
    return lost;
}

// ---- driver

CRecordingDriver::CRecordingDriver()
{
    world.setIdentity();
    view.setIdentity();
    // Projection is a 4x4 matrix while world and view are 3x4; setTransposed converts between the
    // two, as it does in getWorldViewMatrix4.
    projection.setTransposed(Util::CMatrix34::Identity);
    // Fixed capabilities make code that branches on them take the same path on every machine.
    caps.numTextureStages = 8;
    caps.numStreams = 16;
    caps.numRenderTargets = 4;
    caps.numVertexShaderConstants = 256;
    caps.numPixelShaderConstants = 32;
    caps.pixelShaderMajor = 2;
    caps.vertexShaderMajor = 2;
    for (bool& supported : caps.renderTargetFormats)
        supported = true;
}

CRecordingDriver::~CRecordingDriver()
{
    // Goes first, while the counters and name map are all still alive, because buffers released
    // now report back to this driver.
    util3D.release();
    // Shader records made by the two DrvInfo functions are freed by the driver. Deleting a null
    // get() does nothing.
    for (auto& record : m_pixelRecords)
        delete record.get();
    for (auto& record : m_vertexRecords)
        delete record.get();
}

// Strips the arguments, so "setDepthRange(0, 1)" becomes "setDepthRange"; handy for comparing the
// order of calls alone.
std::vector<std::string> CRecordingDriver::names() const
{
    std::vector<std::string> result;
    for (const std::string& c : calls)
        result.push_back(c.substr(0, c.find('(')));
    return result;
}

// Compares the whole text before "(", so asking for "setVertexShaderConstant" does not count
// "setVertexShaderConstant4f" entries. Each match adds 1 through the bool result.
int CRecordingDriver::count(const std::string& callName) const
{
    int n = 0;
    for (const std::string& c : calls)
        n += c.compare(0, c.find('('), callName) == 0;
    return n;
}

// The pointers lead into draws, so they hold only until another draw is recorded or clearRecords
// is called.
std::vector<const CDrawCall*> CRecordingDriver::drawsNamed(const std::string& drawName) const
{
    std::vector<const CDrawCall*> out;
    for (const CDrawCall& d : draws)
        if (d.name == drawName)
            out.push_back(&d);
    return out;
}

// Returns the first match at or after from, or -1. A negative from counts as 0; pass the last
// result plus one to find the next match.
int CRecordingDriver::indexOf(const std::string& callName, int from) const
{
    for (int i = std::max(from, 0); i < int(calls.size()); ++i)
        if (calls[i].compare(0, calls[i].find('('), callName) == 0)
            return i;
    return -1;
}

// Empties the logs only. Pointer names, creation counters and driver state stay, so "p3" still
// means the same object and failure thresholds keep counting from construction. State block
// numbers restart at 0.
void CRecordingDriver::clearRecords()
{
    calls.clear();
    draws.clear();
    stateBlocks.clear();
}

// Numbers addresses in the order they are first named, "p1", "p2" and so on, which keeps logs
// comparable between runs although the addresses differ.
std::string CRecordingDriver::name(const void* pointer)
{
    if (!pointer)
        return "null";
    auto found = m_pointerNames.find(pointer);
    // Numbers come from a counter that only goes up, so one freed by a deleted buffer is not
    // handed out again.
    if (found == m_pointerNames.end())
        found = m_pointerNames.emplace(pointer, ++m_pointersNamed).first;
    return "p" + std::to_string(found->second);
}

void CRecordingDriver::onVertexBufferDeleted(IVertexBuffer* buffer)
{
    --liveVertexBuffers;
    // Without this a later draw would take its snapshot from a deleted buffer.
    if (currentVertexBuffer == buffer)
        currentVertexBuffer = nullptr;
    // Must come before the erase below: name would otherwise give the dying buffer a new number
    // and put its address back in the map.
    if (recording)
        record(call("deleteVertexBuffer", {name(buffer)}));
    m_pointerNames.erase(buffer); // a later object at this address is a new one
}

// There is no current index buffer to reset, since index buffers are passed with each draw.
void CRecordingDriver::onIndexBufferDeleted(IIndexBuffer* buffer)
{
    --liveIndexBuffers;
    if (recording)
        record(call("deleteIndexBuffer", {name(buffer)}));
    m_pointerNames.erase(buffer);
}

CUtil3D* CRecordingDriver::getUtil3D()
{
    return &util3D;
}

void CRecordingDriver::getDisplayModes(std::vector<CDisplaySettings>& modes)
{
    if (recording)
        record(call("getDisplayModes"));
    modes.clear();
}

void CRecordingDriver::getMultiSampleTypes(const CDisplaySettings& s, std::vector<int32_t>& types)
{
    if (recording)
        record(call("getMultiSampleTypes"));
    // One element with the value 0, whatever the settings.
    types.assign(1, 0);
}

void CRecordingDriver::init(const CDisplaySettings& s, const std::string& title, bool show,
                            uint32_t textureCacheSize)
{
    if (recording)
        record(call("init", {title, flag(show), num(textureCacheSize)}));
    settings = s;
    frameCount = 0;
    // Comes last because it is handed this driver, whose settings and frame count are then already
    // in place.
    util3D.init(this);
}

void CRecordingDriver::changeSettings(const CDisplaySettings& s)
{
    if (recording)
        record(call("changeSettings"));
    settings = s;
}

void CRecordingDriver::shutdown()
{
    if (recording)
        record(call("shutdown"));
    // The destructor calls release again, so release has to tolerate a second call.
    util3D.release();
}

bool CRecordingDriver::readBackBuffer(Util::CBitmap&)
{
    if (recording)
        record(call("readBackBuffer"));
    // False tells the caller there is no image; the bitmap is left untouched.
    return false;
}

void CRecordingDriver::enableStats(bool on)
{
    if (recording)
        record(call("enableStats", {flag(on)}));
    // Switching either way starts the statistics from zero.
    stats = CDriverStats();
}

void CRecordingDriver::reset()
{
    if (recording)
        record(call("reset"));
}

void CRecordingDriver::beginScene()
{
    if (recording)
        record(call("beginScene"));
    sceneEnded = false;
}

void CRecordingDriver::endScene()
{
    if (recording)
        record(call("endScene"));
    sceneEnded = true;
}

void CRecordingDriver::clear(uint32_t flags, const Util::CRGBA& color, float depth, int32_t stencil)
{
    if (recording)
        record(call("clear", {num(flags), num(color.toUint32()), fmt(depth), num(stencil)}));
}

// Closes the frame: the counter goes up and the statistics start again, so they cover the time
// since the last present.
void CRecordingDriver::present()
{
    if (recording)
        record(call("present"));
    ++frameCount;
    stats = CDriverStats();
}

// Returns true each time, so a loop that runs while it is true needs another way to end.
bool CRecordingDriver::pumpMessages()
{
    if (recording)
        record(call("pumpMessages"));
    return true;
}

void CRecordingDriver::setScissor(float x, float y, float width, float height)
{
    if (recording)
        record(call("setScissor", {fmt(x), fmt(y), fmt(width), fmt(height)}));
    scissor = Util::CVector4(x, y, width, height);
}

void CRecordingDriver::setDepthRange(float newMin, float newMax)
{
    if (recording)
        record(call("setDepthRange", {fmt(newMin), fmt(newMax)}));
    minZ = newMin;
    maxZ = newMax;
}

void CRecordingDriver::getDepthRange(float& outMin, float& outMax)
{
    outMin = minZ;
    outMax = maxZ;
}

// Any index is logged, but only 0 to 5 are stored. While recording, plane must point to four
// floats even for an index outside that range.
void CRecordingDriver::setClipPlane(int32_t index, const float plane[4])
{
    if (recording)
        record(
            call("setClipPlane", {num(index), fmt(plane[0]), fmt(plane[1]), fmt(plane[2]), fmt(plane[3])}));
    if (index >= 0 && index < 6)
        std::memcpy(clipPlanes[index], plane, 4 * sizeof(float));
}

// An index outside 0 to 5 leaves plane as the caller had it.
void CRecordingDriver::getClipPlane(int32_t index, float plane[4])
{
    if (index >= 0 && index < 6)
        std::memcpy(plane, clipPlanes[index], 4 * sizeof(float));
}

void CRecordingDriver::enableClipPlane(int32_t index, bool on)
{
    if (recording)
        record(call("enableClipPlane", {num(index), flag(on)}));
    if (index >= 0 && index < 6)
        clipPlaneEnabled[index] = on;
}

bool CRecordingDriver::isClipPlaneEnabled(int32_t index)
{
    return index >= 0 && index < 6 && clipPlaneEnabled[index];
}

void CRecordingDriver::setRenderTarget(CTexture* color, CTexture* depth, int32_t cubeFace)
{
    if (recording)
        record(call("setRenderTarget", {name(color), name(depth), num(cubeFace)}));
    // Starting from a fresh set drops extra colour targets left by setRenderTargets; only slot 0
    // and the depth target are then filled.
    targets = CRenderTargetSet();
    targets.colorTargets[0] = color;
    targets.cubeFaces[0] = cubeFace;
    targets.depthTarget = depth;
}

// index must be a valid slot of the target set. cubeFace and enabled may be null when the caller
// does not need them.
void CRecordingDriver::getRenderTarget(CTexture*& color, CTexture*& depth, int32_t* cubeFace, bool* enabled,
                                       int32_t index)
{
    color = targets.colorTargets[index].get();
    depth = targets.depthTarget.get();
    if (cubeFace)
        *cubeFace = targets.cubeFaces[index];
    if (enabled)
        *enabled = targets.enabled[index];
}

void CRecordingDriver::setRenderTargets(const CRenderTargetSet& set)
{
    // The line shows only colour slot 0 and the depth target; look in targets for the other slots.
    if (recording)
        record(call("setRenderTargets", {name(set.colorTargets[0].get()), name(set.depthTarget.get())}));
    targets = set;
}

void CRecordingDriver::getAdapterModes(std::vector<CDisplaySettings>& modes)
{
    if (recording)
        record(call("getAdapterModes"));
    modes.clear();
}

IVertexBuffer* CRecordingDriver::createVertexBuffer(uint32_t format, uint32_t n, int32_t kind)
{
    // The threshold is the number of creations allowed to succeed: 2 lets two through and fails
    // the third and later ones, 0 fails the first, and a negative value turns failing off.
    // Deleting a buffer does not lower the count.
    const bool fail = failVertexBufferAfter >= 0 && m_vertexBuffersCreated >= failVertexBufferAfter;
    if (fail)
    {
        // Logged before the throw, so the attempt is visible in either failure mode.
        if (recording)
            record(call("createVertexBuffer", {num(format), num(n), num(kind)}) + " -> failed");
        // Callers can be tested against both ways of failing, an exception or a null pointer.
        if (throwOnBufferFailure)
            throw std::runtime_error("unable to allocate a vertex buffer");
        return nullptr;
    }
    ++m_vertexBuffersCreated;
    ++liveVertexBuffers;
    IVertexBuffer* buffer = new CFakeVertexBuffer(this, format, n, kind);
    // Naming the buffer here gives it its number. If recording is off, it gets one at its first
    // logged use instead.
    if (recording)
        record(call("createVertexBuffer", {num(format), num(n), num(kind)}) + " -> " + name(buffer));
    return buffer;
}

// Follows the vertex-buffer failure rule with its own threshold and counter, so vertex buffers can
// succeed while index buffers fail. The choice between throwing and returning null is shared.
IIndexBuffer* CRecordingDriver::createIndexBuffer(uint32_t n, int32_t kind)
{
    const bool fail = failIndexBufferAfter >= 0 && m_indexBuffersCreated >= failIndexBufferAfter;
    if (fail)
    {
        if (recording)
            record(call("createIndexBuffer", {num(n), num(kind)}) + " -> failed");
        if (throwOnBufferFailure)
            throw std::runtime_error("unable to allocate an index buffer");
        return nullptr;
    }
    ++m_indexBuffersCreated;
    ++liveIndexBuffers;
    IIndexBuffer* buffer = new CFakeIndexBuffer(this, n, kind);
    if (recording)
        record(call("createIndexBuffer", {num(n), num(kind)}) + " -> " + name(buffer));
    return buffer;
}

void CRecordingDriver::setStateBlock(const CStateBlock& block)
{
    if (recording)
    {
        // The size is read before the push, so the number logged is the block's index:
        // "setStateBlock(0)" belongs to stateBlocks[0].
        record(call("setStateBlock", {num(int64_t(stateBlocks.size()))}));
        stateBlocks.push_back(block);
    }
    // Like the device: the first application of a pixel shader makes its record.
    if (CPixelShader* shader = block.pixelShader.get())
        if (!shader->isCreated())
            createPixelShaderDrvInfo(shader);
}

int32_t CRecordingDriver::setVertexBuffer(IVertexBuffer* buffer)
{
    if (recording)
        record(call("setVertexBuffer", {name(buffer)}));
    // The binding stays until it is replaced or the buffer is deleted, and recordDraw takes its
    // vertices from it.
    currentVertexBuffer = buffer;
    return 1;
}

void CRecordingDriver::setVertexShader(CVertexShader* shader)
{
    if (recording)
        record(call("setVertexShader", {name(shader)}));
    currentVertexShader = shader;
    // Like the device: the first selection of a shader makes its record.
    if (shader && !shader->isCreated())
        createVertexShaderDrvInfo(shader);
}

void CRecordingDriver::uploadTexture(CTexture* texture)
{
    if (recording)
        record(call("uploadTexture", {name(texture)}));
}

void CRecordingDriver::createPixelShaderDrvInfo(CPixelShader* shader)
{
    // Logged before the check below, so repeated requests for a shader that already has its record
    // show up too.
    if (recording)
        record(call("createPixelShaderDrvInfo", {name(shader)}));
    // Like the device: a shader keeps the record it has.
    if (shader->isCreated())
        return;
    // The record is looked up by the shader's source text; a source with no entry gets a
    // default-constructed one, so creation succeeds either way.
    auto found = shaderInfos.find(shader->getDesc().source);
    CPixelShaderDrvInfo* info =
        new CFakePixelShaderDrvInfo(found != shaderInfos.end() ? found->second : CShaderCacheEntry());
    // Remembered so that the destructor can free it.
    m_pixelRecords.emplace_back(info);
    shader->setDrvInfo(info);
}

void CRecordingDriver::createVertexShaderDrvInfo(CVertexShader* shader)
{
    if (recording)
        record(call("createVertexShaderDrvInfo", {name(shader)}));
    if (shader->isCreated())
        return;
    // Vertex shaders have their own table, so the same source text can map to different entries
    // for the two shader kinds.
    auto found = vertexShaderInfos.find(shader->getDesc().source);
    CVertexShaderDrvInfo* info =
        new CFakeVertexShaderDrvInfo(found != vertexShaderInfos.end() ? found->second : CShaderCacheEntry());
    m_vertexRecords.emplace_back(info);
    shader->setDrvInfo(info);
}

// v must point to four floats, one whole register. The 4f variant below writes to the same
// vertexConstants but logs under its own name, so the two paths can be told apart.
void CRecordingDriver::setVertexShaderConstant(uint32_t reg, const float* v)
{
    if (recording)
        record(call("setVertexShaderConstant", {num(reg), fmt(v[0]), fmt(v[1]), fmt(v[2]), fmt(v[3])}));
    vertexConstants[reg] = Util::CVector4(v[0], v[1], v[2], v[3]);
}

void CRecordingDriver::setVertexShaderConstant4f(uint32_t reg, float x, float y, float z, float w)
{
    if (recording)
        record(call("setVertexShaderConstant4f", {num(reg), fmt(x), fmt(y), fmt(z), fmt(w)}));
    vertexConstants[reg] = Util::CVector4(x, y, z, w);
}

// Only the request is logged; vertexConstants gets no matrix values from this or the two functions
// after it.
void CRecordingDriver::setWorldViewProjConstants(uint32_t firstReg)
{
    if (recording)
        record(call("setWorldViewProjConstants", {num(firstReg)}));
}

void CRecordingDriver::setWorldViewConstants(uint32_t firstReg)
{
    if (recording)
        record(call("setWorldViewConstants", {num(firstReg)}));
}

void CRecordingDriver::setWorldConstants(uint32_t firstReg)
{
    if (recording)
        record(call("setWorldConstants", {num(firstReg)}));
}

void CRecordingDriver::setFog(const CFogSettings& f)
{
    if (recording)
        record(call("setFog", {flag(f.enabled), num(f.color.toUint32()), fmt(f.start), fmt(f.end)}));
    fog = f;
}

// Changes one field of a copy and goes through setFog, so the log shows "setFog" with all four
// values and no "enableFog" entry. setFogColor works the same way.
void CRecordingDriver::enableFog(bool on)
{
    CFogSettings f = fog;
    f.enabled = on;
    setFog(f);
}

void CRecordingDriver::setFogColor(Util::CRGBA color)
{
    CFogSettings f = fog;
    f.color = color;
    setFog(f);
}

// Copies vertex and index data at the moment of the draw, so refilling a buffer afterwards does
// not alter earlier records. first is a vertex position for plain draws and an index position for
// indexed ones.
void CRecordingDriver::recordDraw(const char* drawName, uint32_t first, uint32_t n, IIndexBuffer* indices,
                                  uint32_t baseVertex)
{
    if (!recording)
        return;
    CDrawCall draw;
    draw.name = drawName;
    draw.first = first;
    draw.count = n;
    draw.baseVertex = baseVertex;
    draw.vertexBuffer = currentVertexBuffer;
    // With no buffer bound, or one of another class, format and vertices keep their defaults.
    if (CFakeVertexBuffer* fake = fakeOf(currentVertexBuffer))
    {
        draw.format = fake->format;
        draw.vertices = fake->data;
    }
    draw.indexBuffer = indices;
    if (CFakeIndexBuffer* fake = dynamic_cast<CFakeIndexBuffer*>(indices))
        draw.indices = fake->data;
    draws.push_back(draw);
    // Indexed draws log four values, as in "drawIndexedTriList(p2, 0, 6, 0)", plain ones two, as
    // in "drawTriList(0, 3)". An indexed draw with a null index buffer takes the short form.
    if (indices)
        record(call(drawName, {name(indices), num(first), num(n), num(baseVertex)}));
    else
        record(call(drawName, {num(first), num(n)}));
}

void CRecordingDriver::drawTriList(uint32_t firstVertex, uint32_t n)
{
    recordDraw("drawTriList", firstVertex, n, nullptr, 0);
}

void CRecordingDriver::drawTriStrip(uint32_t firstVertex, uint32_t n)
{
    recordDraw("drawTriStrip", firstVertex, n, nullptr, 0);
}

void CRecordingDriver::drawLineList(uint32_t firstVertex, uint32_t n)
{
    recordDraw("drawLineList", firstVertex, n, nullptr, 0);
}

void CRecordingDriver::drawQuads(uint32_t firstVertex, uint32_t n)
{
    recordDraw("drawQuads", firstVertex, n, nullptr, 0);
}

void CRecordingDriver::drawPointList(uint32_t firstVertex, uint32_t n)
{
    recordDraw("drawPointList", firstVertex, n, nullptr, 0);
}

void CRecordingDriver::drawIndexedTriList(IIndexBuffer* indices, uint32_t firstIndex, uint32_t n,
                                          uint32_t firstVertex)
{
    // The order changes here: firstIndex becomes first, while firstVertex goes last and becomes
    // baseVertex.
    recordDraw("drawIndexedTriList", firstIndex, n, indices, firstVertex);
}

void CRecordingDriver::drawIndexedTriStrip(IIndexBuffer* indices, uint32_t firstIndex, uint32_t n,
                                           uint32_t firstVertex)
{
    recordDraw("drawIndexedTriStrip", firstIndex, n, indices, firstVertex);
}

void CRecordingDriver::setWorldMatrix(const Util::CMatrix34& m)
{
    // The matrix setters log no values; compare the stored matrix instead.
    if (recording)
        record(call("setWorldMatrix"));
    world = m;
}

void CRecordingDriver::setViewMatrix(const Util::CMatrix34& m)
{
    if (recording)
        record(call("setViewMatrix"));
    view = m;
}

void CRecordingDriver::setProjectionMatrix(const Util::CMatrix4& m)
{
    if (recording)
        record(call("setProjectionMatrix"));
    projection = m;
}

// Half sizes are measured at the near plane, and depth runs from 0 at zNear to 1 at zFar. With
// zNear = 1 and zFar = 101, z = 101 gives (1.01 * 101 - 1.01) / 101 = 1. The half sizes must not
// be zero, nor zNear equal to zFar.
void CRecordingDriver::setPerspectiveOffCenter(float halfWidth, float halfHeight, float zNear, float zFar)
{
    if (recording)
        record(call("setPerspectiveOffCenter", {fmt(halfWidth), fmt(halfHeight), fmt(zNear), fmt(zFar)}));
    // Only some entries are assigned; the rest rely on a default-constructed matrix being zero
    // there.
    Util::CMatrix4 p;
    p(0, 0) = zNear / halfWidth;
    p(1, 1) = zNear / halfHeight;
    p(2, 2) = zFar / (zFar - zNear);
    p(2, 3) = -zNear * zFar / (zFar - zNear);
    // Puts the view depth into w, which makes the later division shrink distant points.
    p(3, 2) = 1.0f;
    projection = p;
}

// Has no far plane: after the division depth is depthScale * (1 - zNear / z), 0 at zNear and
// approaching depthScale far away. With zNear = 1 and depthScale = 1, z = 4 gives 0.75.
void CRecordingDriver::setInfinitePerspective(float halfWidth, float halfHeight, float zNear,
                                              float depthScale)
{
    if (recording)
        record(
            call("setInfinitePerspective", {fmt(halfWidth), fmt(halfHeight), fmt(zNear), fmt(depthScale)}));
    Util::CMatrix4 p;
    p(0, 0) = zNear / halfWidth;
    p(1, 1) = zNear / halfHeight;
    p(2, 2) = depthScale;
    p(2, 3) = -zNear * depthScale;
    p(3, 2) = 1.0f;
    projection = p;
}

void CRecordingDriver::setScreenOrthographic(float width, float height, bool flip)
{
    if (recording)
        record(call("setScreenOrthographic", {fmt(width), fmt(height), flag(flip)}));
    // Column-vector form: x -> [-1, 1], y -> [-1, 1] (downwards when flipped).
    Util::CMatrix4 p;
    p(0, 0) = 2.0f / width;
    p(0, 3) = -1.0f;
    // For a height of 480, y = 0 and y = 480 map to -1 and 1, or to 1 and -1 when flipped. The
    // offset in the next line has to change sign together with the scale.
    p(1, 1) = flip ? -2.0f / height : 2.0f / height;
    p(1, 3) = flip ? 1.0f : -1.0f;
    p(2, 2) = 1.0f;
    p(3, 3) = 1.0f;
    projection = p;
}

void CRecordingDriver::getWorldViewProjMatrix(Util::CMatrix4& m)
{
    Util::CMatrix4 wv;
    getWorldViewMatrix4(wv);
    // World and view act first and projection last; swapping the factors would give a different
    // matrix.
    m = projection * wv;
}

void CRecordingDriver::getWorldViewMatrix4(Util::CMatrix4& m)
{
    m.setTransposed(view * world);
}

void CRecordingDriver::getWorldMatrix4(Util::CMatrix4& m)
{
    m.setTransposed(world);
}

// Applies the projection alone, so the point must already be in view space. The input is copied
// before out is written, so both may be the same object.
void CRecordingDriver::projectPoint(const Util::CVector& in, Util::CVector& out)
{
    const float v[4] = {in.x, in.y, in.z, 1.0f};
    float r[4] = {};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            r[i] += projection(i, k) * v[k];
    // A w of 0 is replaced by 1, so the result stays undivided instead of becoming infinite.
    const float w = r[3] != 0.0f ? r[3] : 1.0f;
    out = Util::CVector(r[0] / w, r[1] / w, r[2] / w);
}

void CRecordingDriver::projectPoints(Util::CVector* out, const Util::CVector* in, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        projectPoint(in[i], out[i]);
}

CTexture2DRenderable* CRecordingDriver::createRenderTarget2D(int32_t bufferType, int32_t width,
                                                             int32_t height, const std::string& shareName,
                                                             bool systemMemory)
{
    if (recording)
        record(call("createRenderTarget2D",
                    {num(bufferType), num(width), num(height), shareName, flag(systemMemory)}));
    // takeRenderTarget counts a creation, so it is asked last; a request refused as unsupported
    // uses up nothing.
    if (!renderTargetsSupported || !takeRenderTarget())
        return nullptr;
    return new CFakeRenderTarget2D(bufferType, width, height, shareName);
}

CTextureCubicRenderable* CRecordingDriver::createRenderTargetCube(int32_t bufferType, int32_t size,
                                                                  const std::string& shareName)
{
    if (recording)
        record(call("createRenderTargetCube", {num(bufferType), num(size), shareName}));
    // Cube targets in the FP16 colour format are refused even when render targets are supported,
    // and such a refusal is not counted.
    if (!renderTargetsSupported || bufferType == CTexture::COLOR_BUFFER_FP16 || !takeRenderTarget())
        return nullptr;
    return new CFakeRenderTargetCube(bufferType, size, shareName);
}

// Flat and cube targets share one allowance: with failRenderTargetAfter = 1, a 2D target followed
// by a cube target makes the cube fail. Call it once per creation, since success raises the count.
bool CRecordingDriver::takeRenderTarget()
{
    if (failRenderTargetAfter >= 0 && m_renderTargetsCreated >= failRenderTargetAfter)
        return false;
    ++m_renderTargetsCreated;
    return true;
}

// Reports success without moving any pixels, so the destination must not be expected to change.
bool CRecordingDriver::getRenderTargetData(CTexture2DRenderable* destination, CTexture2DRenderable* source)
{
    if (recording)
        record(call("getRenderTargetData", {name(destination), name(source)}));
    return true;
}

void CRecordingDriver::setBumpEnvMatrix(uint32_t stage, const float* m)
{
    if (recording)
        record(call("setBumpEnvMatrix", {num(stage), fmt(m[0]), fmt(m[1]), fmt(m[2]), fmt(m[3])}));
}

void CRecordingDriver::setPixelShaderConstant4f(uint32_t reg, float x, float y, float z, float w)
{
    if (recording)
        record(call("setPixelShaderConstant4f", {num(reg), fmt(x), fmt(y), fmt(z), fmt(w)}));
    pixelConstants[reg] = Util::CVector4(x, y, z, w);
}

void CRecordingDriver::setCullInversion(bool on)
{
    if (recording)
        record(call("setCullInversion", {flag(on)}));
    cullInversion = on;
}

void CRecordingDriver::copyTexture(CTexture* source, CTexture* destination, uint32_t n,
                                   const CTextureRect* sourceRects, const CTextureRect* destinationRects,
                                   int32_t sourceFace, int32_t destinationFace)
{
    if (!recording)
        return;
    std::string text =
        call("copyTexture", {name(source), name(destination), num(n), num(sourceFace), num(destinationFace)});
    // Either rectangle list may be null; then only the count n appears. Otherwise each pair is
    // added as " [0, 0, 64, 64 -> 0, 0, 32, 32]", in the order x, y, width, height.
    for (uint32_t i = 0; sourceRects && destinationRects && i < n; ++i)
    {
        const CTextureRect& s = sourceRects[i];
        const CTextureRect& d = destinationRects[i];
        text += " [" + join({num(s.x), num(s.y), num(s.width), num(s.height)}) + " -> " +
                join({num(d.x), num(d.y), num(d.width), num(d.height)}) + "]";
    }
    record(text);
}

void CRecordingDriver::copyRects(CTexture* source, CTexture* destination, uint32_t n,
                                 const CTextureRect* sourceRects, const CTextureRect* destinationRects,
                                 int32_t sourceFace, int32_t destinationFace)
{
    if (!recording)
        return;
    std::string text =
        call("copyRects", {name(source), name(destination), num(n), num(sourceFace), num(destinationFace)});
    // Both arrays must hold n entries here, as there is no null test like the one in copyTexture.
    for (uint32_t i = 0; i < n; ++i)
    {
        const CTextureRect& s = sourceRects[i];
        const CTextureRect& d = destinationRects[i];
        text += " [" + join({num(s.x), num(s.y), num(s.width), num(s.height)}) + " -> " +
                join({num(d.x), num(d.y), num(d.width), num(d.height)}) + "]";
    }
    record(text);
}

IFont* CRecordingDriver::createFont(const std::string& faceName, int32_t height, uint32_t italicFlags)
{
    if (recording)
        record(call("createFont", {faceName, num(height), num(italicFlags)}));
    return new CFakeFont(this);
}

// Answers in a fixed order: the next scripted outcome, then a result stored under the source or
// file name, then failure with compileError, or an empty entry if unknown sources are set to
// succeed. Defines and profile are noted but do not affect the choice.
const CShaderCacheEntry* CRecordingDriver::compileShader(const std::string& sourceOrFile, bool isFile,
                                                         const TDefineList& defines,
                                                         const std::string& profile, std::string& error)
{
    if (recording)
        record(call("compileShader", {sourceOrFile, flag(isFile), encodeDefines(defines), profile}));
    compileDefines.push_back(defines);
    if (!scriptedCompiles.empty())
    {
        // Copied, because pop_front destroys the element that front refers to.
        CCompileOutcome outcome = scriptedCompiles.front();
        scriptedCompiles.pop_front();
        if (!outcome.succeeds)
        {
            error = outcome.error;
            return nullptr;
        }
        m_scriptedResults.push_back(outcome.result);
        // The caller gets a pointer into m_scriptedResults, so that container has to keep its
        // elements in place as it grows.
        return &m_scriptedResults.back();
    }
    auto found = compileResults.find(sourceOrFile);
    if (found != compileResults.end())
        return &found->second;
    if (!compileUnknownSucceeds)
    {
        error = compileError;
        return nullptr;
    }
    // The first request creates a default entry; later ones for the same source return the same
    // address.
    return &m_compiledUnknown[sourceOrFile];
}

IOcclusionQuery* CRecordingDriver::createOcclusionQuery()
{
    if (recording)
        record(call("createOcclusionQuery"));
    // Null is how a driver without occlusion queries answers, so callers have to check for it.
    return occlusionQueriesSupported ? new CFakeQuery(this) : nullptr;
}

void CRecordingDriver::destroyOcclusionQuery(IOcclusionQuery* query)
{
    // The name is taken while the query still exists. A null query logs as "null", and deleting it
    // does nothing.
    if (recording)
        record(call("destroyOcclusionQuery", {name(query)}));
    delete query;
}

void CRecordingDriver::registerObject(IResourceListener* listener)
{
    if (recording)
        record(call("registerObject", {name(listener)}));
    // A second registration is ignored, so one unregisterObject is enough to remove a listener.
    if (!isObjectRegistered(listener))
        listeners.push_back(listener);
}

void CRecordingDriver::unregisterObject(IResourceListener* listener)
{
    if (recording)
        record(call("unregisterObject", {name(listener)}));
    // Removing a listener that is not registered changes nothing.
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

bool CRecordingDriver::isObjectRegistered(IResourceListener* listener)
{
    return std::find(listeners.begin(), listeners.end(), listener) != listeners.end();
}

void CRecordingDriver::addMemoryFile(const std::string& fileName, const std::vector<uint8_t>* data)
{
    if (recording)
        record(call("addMemoryFile", {fileName}));
    // Stores the pointer, not the bytes, so the vector must outlive its entry. Adding the same
    // name again replaces the earlier pointer.
    memoryFiles[fileName] = data;
}

// Appends to out without clearing it, unlike getDisplayModes; getUsedFileNames does the same.
void CRecordingDriver::getMemoryFileNames(std::vector<std::string>& out)
{
    for (const auto& file : memoryFiles)
        out.push_back(file.first);
}

void CRecordingDriver::getUsedFileNames(std::vector<std::string>& out)
{
    out.insert(out.end(), usedFiles.begin(), usedFiles.end());
}

// The limit is only logged; recordDraw does not hold back any draw because of it.
void CRecordingDriver::setMaxDrawCalls(int32_t maxDrawCalls)
{
    if (recording)
        record(call("setMaxDrawCalls", {num(maxDrawCalls)}));
}
} // namespace Driver3DTest
