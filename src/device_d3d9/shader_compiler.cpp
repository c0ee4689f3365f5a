// Shader compilation of the driver: HLSL through the shader cache, assembly,
// precompiled objects, and the shared device shaders with the records of
// program-side shaders.
#include "driver_dx9.h"

#include "leak_counters.h"

#include "driver3d/pixel_shader.h"
#include "driver3d/vertex_shader.h"
#include "util/file_stream.h"
#include "util/log.h"
#include "util/path.h"

#include <d3dx9shader.h>

#include <cstring>
#include <stdexcept>

namespace Driver3D
{
namespace
{
// Copies a D3DX message or listing into a string. The size of such a buffer can include the
// closing zero, so the copy ends at the first zero or at the buffer's end, whichever comes first.
// A null buffer gives an empty text, which lets callers pass an error buffer that D3DX left unset.
// The buffer still belongs to the caller.
std::string bufferText(ID3DXBuffer* buffer)
{
    if (!buffer)
        return std::string();
    const char* text = static_cast<const char*>(buffer->GetBufferPointer());
    const size_t size = buffer->GetBufferSize();
    return std::string(text, strnlen(text, size));
}

// Accepts null, so failure paths can hand over whatever output pointers they hold without testing
// them first.
void release(IUnknown* object)
{
    if (object)
        object->Release();
}

// Assembly text, float constants and sampler names of compiled code.
void describeProgram(const DWORD* code, ID3DXConstantTable* table, CShaderCacheEntry& entry)
{
    // If the disassembler fails, the assembly text keeps the value it came with. For a new entry
    // that is empty, and compileShaderCached takes an empty text as not reusable.
    ID3DXBuffer* text = nullptr;
    if (SUCCEEDED(D3DXDisassembleShader(code, FALSE, nullptr, &text)))
        entry.assembly = bufferText(text);
    release(text);
    // The compiler hands over its constant table, which stays the caller's to release. For a
    // precompiled object the table passed in is null and is read from the code itself, so it is
    // then owned and released here. Code that carries no table yields an entry without constants
    // or sampler names.
    bool ownTable = false;
    if (!table && SUCCEEDED(D3DXGetShaderConstantTable(code, &table)))
        ownTable = true;
    if (table)
    {
        D3DXCONSTANTTABLE_DESC tableDesc{};
        table->GetDesc(&tableDesc);
        for (UINT i = 0; i < tableDesc.Constants; ++i)
        {
            D3DXHANDLE handle = table->GetConstant(nullptr, i);
            D3DXCONSTANT_DESC desc{};
            // On input the count is the room for descriptions, so it is set back to 1 for every
            // constant because the call overwrites it.
            UINT count = 1;
            if (!handle || FAILED(table->GetConstantDesc(handle, &desc, &count)) || !desc.Name)
                continue;
            // A sampler's name is stored at its register number and the list grows to reach it. If
            // the first sampler met sits at s3, the list gets four names, of which 0 to 2 stay
            // empty until their samplers turn up. Sampler arrays, having more than one element,
            // are left out.
            if (desc.RegisterSet == D3DXRS_SAMPLER && desc.Elements == 1)
            {
                if (entry.samplerNames.size() <= desc.RegisterIndex)
                    entry.samplerNames.resize(desc.RegisterIndex + 1);
                entry.samplerNames[desc.RegisterIndex] = desc.Name;
            }
            else if (desc.RegisterSet == D3DXRS_FLOAT4)
            {
                // The range is first register and number of registers: a four-register matrix
                // starting at c4 is stored as (4, 4).
                entry.constants[desc.Name] = CShaderCacheEntry::TConstantRange(int32_t(desc.RegisterIndex),
                                                                               int32_t(desc.RegisterCount));
            }
        }
        if (ownTable)
            table->Release();
    }
    // Has to come after the loop, once the sampler names are complete.
    entry.buildSamplerIndex();
}

// Words of a precompiled object up to and including its end token, or 0 when
// the words do not form one within `count`: the version token, then
// instructions and comments whose lengths stay inside the file, then the end
// token. The device and the disassembler read to the end token, so a cut file
// must never reach them.
size_t objectWords(const DWORD* words, size_t count)
{
    // Worked example: in the words FFFE0200, 02000001, destination, source, 0000FFFF the version
    // is 2, so the instruction at 1 has length 1 + 2 = 3. The walk moves to 4, finds the end token
    // and returns 5.
    const DWORD END = 0x0000FFFF, COMMENT = 0xFFFE, DEF = 0x51;
    // The high half of the version token is 0xFFFF for a pixel shader and 0xFFFE for a vertex
    // shader. The smallest object is that token plus the end token, hence at least two words.
    if (count < 2 || ((words[0] >> 16) != 0xFFFF && (words[0] >> 16) != 0xFFFE))
        return 0;
    // The major version is in bits 8 to 15. From 2 on, an instruction token holds the number of
    // words after it in bits 24 to 27. FFFF0104 has major version 1, so there the lengths must be
    // found from the operands.
    const bool lengthInToken = ((words[0] >> 8) & 0xFF) >= 2;
    size_t at = 1;
    while (at < count)
    {
        const DWORD token = words[at];
        if (token == END)
            return at + 1;
        size_t length;
        // Comments are tested before instructions because their length is in bits 16 to 30 under
        // all versions: 0002FFFE is followed by two words and has length 3. Their contents are
        // skipped, so a word in them that equals the end token does not end the walk.
        if ((token & 0xFFFF) == COMMENT)
            length = 1 + ((token >> 16) & 0x7FFF);
        else if (lengthInToken)
            length = 1 + ((token >> 24) & 0x0F);
        else if ((token & 0xFFFF) == DEF) // destination and four literal words
            length = 6;
        else
        {
            // Before shader model 2, operands are the words with bit 31 set.
            length = 1;
            while (at + length < count && (words[at + length] & 0x80000000u))
                ++length;
        }
        // Compared with the words left rather than by adding to the position, which stays below
        // the count here, so the subtraction can't wrap. Each length is at least 1, so the walk
        // ends.
        if (length > count - at)
            return 0;
        at += length;
    }
    return 0;
}

// Assembles text (or a file); false with the assembler's message.
bool assemble(const std::string& source, bool isFile, std::vector<DWORD>& code, std::string& message)
{
    ID3DXBuffer* shader = nullptr;
    ID3DXBuffer* errors = nullptr;
    HRESULT hr;
    if (isFile)
        hr = D3DXAssembleShaderFromFileA(Util::resolveFileName(source).c_str(), nullptr, nullptr,
                                         D3DXSHADER_DEBUG, &shader, &errors);
    else
        hr = D3DXAssembleShader(source.c_str(), UINT(source.size()), nullptr, nullptr, D3DXSHADER_DEBUG,
                                &shader, &errors);
    // The message is taken on success too, when it may hold warnings. On failure the code vector
    // is left as it was, which getShaderBytecode relies on when it compiles again after a failed
    // assembly.
    message = bufferText(errors);
    release(errors);
    if (FAILED(hr) || !shader)
    {
        release(shader);
        return false;
    }
    const DWORD* words = static_cast<const DWORD*>(shader->GetBufferPointer());
    // The buffer size is in bytes and the vector counts words. The copy is made before the release
    // because the words live in the buffer.
    code.assign(words, words + shader->GetBufferSize() / sizeof(DWORD));
    shader->Release();
    return true;
}
} // namespace

// ---- shared device shaders and shader records

CDeviceShader::CDeviceShader(bool isPixel, IUnknown* deviceShader, const CShaderCacheEntry* programEntry)
    : pixel(isPixel), shader(deviceShader)
{
    // The entry is copied, so the device shader keeps its constants and sampler names even when
    // the cache later erases the entry. Programs given as assembly come with a null pointer and
    // keep the default entry.
    if (programEntry)
        entry = *programEntry;
    if (pixel)
        ++leakCounters().sharedPixelShaders;
    else
        ++leakCounters().sharedVertexShaders;
}

// Gives up the device shader reference that was handed to the constructor, which takes it over
// without adding one of its own. A null shader, as kept for a pixel program the device refused, is
// accepted.
CDeviceShader::~CDeviceShader()
{
    release(shader);
    if (pixel)
        --leakCounters().sharedPixelShaders;
    else
        --leakCounters().sharedVertexShaders;
}

// A record enters itself in the driver's set and its destructor takes it out again. The driver
// must therefore be non-null and outlive its records. The device shader is shared and is not
// deleted with the record.
CDX9VertexShaderDrvInfo::CDX9VertexShaderDrvInfo(CDriverDX9* owner, CDeviceShader* deviceShader)
    : driver(owner), shader(deviceShader)
{
    ++leakCounters().vertexShaderRecords;
    driver->resources().vertexRecords.insert(this);
}

CDX9VertexShaderDrvInfo::~CDX9VertexShaderDrvInfo()
{
    driver->resources().vertexRecords.erase(this);
    --leakCounters().vertexShaderRecords;
}

CDX9PixelShaderDrvInfo::CDX9PixelShaderDrvInfo(CDriverDX9* owner, CDeviceShader* deviceShader)
    : driver(owner), shader(deviceShader)
{
    ++leakCounters().pixelShaderRecords;
    driver->resources().pixelRecords.insert(this);
}

CDX9PixelShaderDrvInfo::~CDX9PixelShaderDrvInfo()
{
    driver->resources().pixelRecords.erase(this);
    --leakCounters().pixelShaderRecords;
}

// ---- compilation

const CShaderCacheEntry* CDriverDX9::compileShader(const std::string& sourceOrFile, bool isFile,
                                                   const TDefineList& defines, const std::string& profile,
                                                   std::string& error)
{
    // Passing no code vector lets the assembled form of a fresh entry be kept in the cache, where
    // the first getShaderBytecode call for the same program picks it up.
    return compileShaderCached(sourceOrFile, isFile, defines, profile, error, nullptr);
}

// Returns the cached entry, compiling on a miss, or null with the error set. When a code vector is
// given it is filled by a fresh compile and left untouched on a hit, which is how
// getShaderBytecode tells the two apart.
const CShaderCacheEntry* CDriverDX9::compileShaderCached(const std::string& sourceOrFile, bool isFile,
                                                         const TDefineList& defines,
                                                         const std::string& profile, std::string& error,
                                                         std::vector<DWORD>* code)
{
    const int index = CShaderCache::profileIndex(profile);
    if (index < 0)
    {
        error = "Unknown / unhandled shader model : " + profile;
        return nullptr;
    }
    const CShaderCache::TKey key(sourceOrFile, encodeDefines(defines));
    if (const CShaderCacheEntry* entry = m_rsc.cache.find(index, key))
        return entry;

    // The macros point into the strings of the define list, which must stay alive until the
    // compile returns. The pair of nulls marks the end of the list for D3DX.
    std::vector<D3DXMACRO> macros;
    for (const TDefine& define : defines)
        macros.push_back({define.first.c_str(), define.second.c_str()});
    macros.push_back({nullptr, nullptr});
    // Taken from the index rather than from the caller's text, so a profile written in other
    // letter case reaches the compiler in the cache's own spelling.
    const char* profileText = CShaderCache::profileName(index);
    ID3DXBuffer* shader = nullptr;
    ID3DXBuffer* errors = nullptr;
    ID3DXConstantTable* table = nullptr;
    HRESULT hr;
    if (isFile)
        hr = D3DXCompileShaderFromFileA(Util::resolveFileName(sourceOrFile).c_str(), macros.data(), nullptr,
                                        "main", profileText, D3DXSHADER_DEBUG, &shader, &errors, &table);
    else
        hr = D3DXCompileShader(sourceOrFile.c_str(), UINT(sourceOrFile.size()), macros.data(), nullptr,
                               "main", profileText, 0, &shader, &errors, &table);
    if (FAILED(hr) || !shader)
    {
        error = bufferText(errors);
        release(errors);
        release(shader);
        release(table);
        return nullptr;
    }
    release(errors);
    notifyListeners(CShaderCache::isPixelProfile(index) ? &IResourceListener::onPixelShaderCompiled
                                                        : &IResourceListener::onVertexShaderCompiled);

    // These words lie inside the shader buffer, so it is released last, after the description and
    // the optional copy have been made.
    const DWORD* words = static_cast<const DWORD*>(shader->GetBufferPointer());
    CShaderCacheEntry entry;
    describeProgram(words, table, entry);
    release(table);
    // Only a text that assembles back may come from a cache file in a later run.
    std::vector<DWORD> check;
    std::string message;
    // An empty listing is ruled out before the assembler is tried. A text that fails does not fail
    // the compile: the entry is stored for this run and marked as unsaved.
    const bool reusable = !entry.assembly.empty() && assemble(entry.assembly, false, check, message);
    // Map entries keep their address while others are inserted, so the returned pointer stays
    // valid until this key is erased.
    CShaderCacheEntry& stored = m_rsc.cache.map(index)[key];
    stored = std::move(entry);
    // The assembled code is kept only when the caller took no code. A caller that did already
    // holds the compiler's own output and needs no second form.
    if (!reusable)
        m_rsc.cache.markUnsaved(index, key);
    else if (!code)
        m_rsc.cache.keepAssembled(index, key, std::move(check));
    if (code)
        code->assign(words, words + shader->GetBufferSize() / sizeof(DWORD));
    shader->Release();
    return &stored;
}

// Fills the code from one of three sources: an object file, HLSL through the cache, or assembly
// text. The entry is set for the first two and stays null for assembly. Failures to read, compile
// or assemble are thrown as runtime_error. The entry pointer leads into the driver's maps, and
// CDeviceShader takes its own copy.
void CDriverDX9::getShaderBytecode(const CShaderDesc& desc, const CShaderCacheEntry*& entry,
                                   std::vector<DWORD>& code)
{
    entry = nullptr;
    code.clear();
    if (desc.isCompiledObject())
    {
        std::string bytes;
        try
        {
            Util::loadFileToString(desc.source, bytes);
        }
        catch (const std::exception&)
        {
            throw std::runtime_error("Couldn't read shader object file " + desc.source);
        }
        // Bytes beyond the last whole word are dropped: a file of 10 bytes gives 2 words. The
        // check below then decides whether those words form a complete object.
        code.resize(bytes.size() / sizeof(DWORD));
        std::memcpy(code.data(), bytes.data(), code.size() * sizeof(DWORD));
        if (objectWords(code.data(), code.size()) == 0)
        {
            code.clear();
            throw std::runtime_error("Couldn't read shader object file " + desc.source);
        }
        // The file is read on every call, but its description is made once per file name and
        // reused from then on.
        auto found = m_rsc.precompiled.find(desc.source);
        if (found == m_rsc.precompiled.end())
        {
            CShaderCacheEntry made;
            describeProgram(code.data(), nullptr, made);
            found = m_rsc.precompiled.emplace(desc.source, std::move(made)).first;
        }
        entry = &found->second;
        return;
    }

    std::string text = desc.source;
    bool isFile = desc.isFile;
    if (desc.language == SHADER_LANGUAGE_HLSL)
    {
        TDefineList defines;
        decodeDefines(desc.defines, defines);
        std::string error;
        entry = compileShaderCached(desc.source, desc.isFile, defines, desc.profile, error, &code);
        if (!entry)
        {
            Util::debugPrintf("Can't compile shader : %s", error.c_str());
            throw std::runtime_error("Can't compile shader : " + error);
        }
        // Code is present only after a fresh compile, so an empty vector here means the entry came
        // from the cache.
        if (!code.empty())
            return;
        // A cache hit: the code its text assembled to when it was compiled in
        // this run, else the cached text assembled now; a text that no longer
        // assembles (an older cache file's) is compiled again.
        const int profile = CShaderCache::profileIndex(desc.profile);
        const CShaderCache::TKey key(desc.source, encodeDefines(defines));
        std::string message;
        // The kept code is tried first because taking it costs no assembly. It can be taken once,
        // so a later request for the same key goes on to assemble the text.
        if (m_rsc.cache.takeAssembled(profile, key, code) || assemble(entry->assembly, false, code, message))
            return;
        // The entry has to go before the second compile, which would otherwise find it again and
        // return without code. The erase also ends the old pointer's validity, and the next line
        // replaces it.
        m_rsc.cache.erase(profile, key);
        entry = compileShaderCached(desc.source, desc.isFile, defines, desc.profile, error, &code);
        if (!entry || code.empty())
        {
            Util::debugPrintf("Can't compile shader : %s", error.c_str());
            throw std::runtime_error("Can't compile shader : " + error);
        }
        return;
    }

    std::string message;
    if (!assemble(text, isFile, code, message))
    {
        Util::debugPrintf("Can't compile shader : %s", message.c_str());
        Util::debugPrintf("Shader code = %s", text.c_str());
        throw std::runtime_error("Can't compile shader : " + message);
    }
}

// Programs with equal cache keys share one device shader, which the map owns until releaseShaders.
// The shader is entered after creation has succeeded, so a program that throws leaves nothing
// behind and is tried again on the next request.
CDeviceShader* CDriverDX9::vertexDeviceShader(const CShaderDesc& desc)
{
    const std::string key = desc.getCacheKey();
    auto found = m_rsc.vertexShaders.find(key);
    if (found != m_rsc.vertexShaders.end())
        return found->second;
    const CShaderCacheEntry* entry = nullptr;
    std::vector<DWORD> code;
    getShaderBytecode(desc, entry, code);
    IDirect3DVertexShader9* shader = nullptr;
    // The empty case is tested first, so that the device is not handed a pointer to no words.
    if (code.empty() || FAILED(m_device->CreateVertexShader(code.data(), &shader)))
    {
        Util::debugPrint(desc.source);
        // The file, or for a program given as text its first line (the text
        // itself is logged above).
        std::string source = desc.source;
        // Text without a line break is taken whole, since the search then returns the largest
        // position. Either way at most 80 characters go into the message.
        if (!desc.isFile)
            source = "program text starting \"" + source.substr(0, source.find('\n')).substr(0, 80) + "\"";
        throw std::runtime_error("FATAL : Unable to create vertex shader : " + source);
    }
    notifyListeners(&IResourceListener::onVertexShaderCreated);
    CDeviceShader* made = new CDeviceShader(false, shader, entry);
    m_rsc.vertexShaders[key] = made;
    return made;
}

// Differs from the vertex side when the device refuses the code: the result is logged and an
// object with a null shader is stored, so later requests find it and don't try again. Errors from
// getShaderBytecode are still thrown.
CDeviceShader* CDriverDX9::pixelDeviceShader(const CShaderDesc& desc)
{
    const std::string key = desc.getCacheKey();
    auto found = m_rsc.pixelShaders.find(key);
    if (found != m_rsc.pixelShaders.end())
        return found->second;
    const CShaderCacheEntry* entry = nullptr;
    std::vector<DWORD> code;
    getShaderBytecode(desc, entry, code);
    IDirect3DPixelShader9* shader = nullptr;
    const HRESULT hr = code.empty() ? D3DERR_INVALIDCALL : m_device->CreatePixelShader(code.data(), &shader);
    if (FAILED(hr))
    {
        shader = nullptr;
        if (hr == E_OUTOFMEMORY)
            Util::debugPrint("E_OUTOFMEMORY");
        else if (hr == D3DERR_OUTOFVIDEOMEMORY)
            Util::debugPrint("D3DERR_OUTOFVIDEOMEMORY");
        else if (hr == D3DERR_INVALIDCALL)
            Util::debugPrint("D3DERR_INVALIDCALL");
    }
    notifyListeners(&IResourceListener::onPixelShaderCreated);
    CDeviceShader* made = new CDeviceShader(true, shader, entry);
    m_rsc.pixelShaders[key] = made;
    return made;
}

// Does nothing when a record exists, so it can be called before every use. Several programs may
// end up with records of their own that point at one shared device shader.
void CDriverDX9::createVertexShaderDrvInfo(CVertexShader* shader)
{
    if (!shader || shader->getDrvInfo())
        return;
    CDeviceShader* deviceShader = vertexDeviceShader(shader->getDesc());
    shader->setDrvInfo(new CDX9VertexShaderDrvInfo(this, deviceShader));
}

void CDriverDX9::createPixelShaderDrvInfo(CPixelShader* shader)
{
    if (!shader || shader->getDrvInfo())
        return;
    CDeviceShader* deviceShader = pixelDeviceShader(shader->getDesc());
    shader->setDrvInfo(new CDX9PixelShaderDrvInfo(this, deviceShader));
}

void CDriverDX9::setVertexShader(CVertexShader* shader)
{
    // The record is made at once, so that the shader's constants can be set
    // (through its info) before the first draw with it.
    if (shader && m_device)
        createVertexShaderDrvInfo(shader);
    // Reached only if the record could be made. When creation throws, the shader requested before
    // stays in place. Without a device the request is just noted.
    m_requestedVertexShader = shader;
}

// Makes the record on demand and may therefore throw. The program must not be null.
IDirect3DVertexShader9* CDriverDX9::deviceVertexShader(CVertexShader* shader)
{
    createVertexShaderDrvInfo(shader);
    CDX9VertexShaderDrvInfo* record = static_cast<CDX9VertexShaderDrvInfo*>(shader->getDrvInfo());
    return record ? static_cast<IDirect3DVertexShader9*>(record->shader->shader) : nullptr;
}

// Looks up an existing record without making one, so createPixelShaderDrvInfo has to come first.
// Null means there is no record or the device refused the program.
IDirect3DPixelShader9* CDriverDX9::devicePixelShader(CPixelShader* shader)
{
    CDX9PixelShaderDrvInfo* record = static_cast<CDX9PixelShaderDrvInfo*>(shader->getDrvInfo());
    return record ? static_cast<IDirect3DPixelShader9*>(record->shader->shader) : nullptr;
}

std::string CDriverDX9::vertexShaderName(CVertexShader* shader)
{
    return shader ? shader->getDesc().source : std::string("<no vertex shader>");
}

void CDriverDX9::serialShaderCache(Util::IMStream& stream)
{
    m_rsc.cache.serial(stream);
}

// Makes device shaders for both vertex and pixel entries of the cache. Entries go in as assembly
// text, a path that leaves the cache maps alone, so the loop may walk them meanwhile. A vertex
// text that fails stops the whole rebuild by throwing.
void CDriverDX9::rebuildVertexShaders()
{
    const int vertexMajor = m_caps.vertexShaderMajor, pixelMajor = m_caps.pixelShaderMajor;
    // In profile order. With vertex version 2 and pixel version 3 the list reads true, true,
    // false, true, true, true, so just the vs_3_0 entries are passed over.
    const bool wanted[CShaderCache::NUM_PROFILES] = {true, vertexMajor > 1, vertexMajor > 2,
                                                     true, pixelMajor > 1,  pixelMajor >= 3};
    for (int profile = 0; profile < CShaderCache::NUM_PROFILES; ++profile)
    {
        if (!wanted[profile])
            continue;
        for (const auto& item : m_rsc.cache.map(profile))
        {
            CShaderDesc desc;
            desc.source = item.second.assembly;
            desc.isFile = false;
            desc.language = SHADER_LANGUAGE_ASM;
            if (CShaderCache::isPixelProfile(profile))
                pixelDeviceShader(desc);
            else
                vertexDeviceShader(desc);
        }
    }
}

// Order matters: the device lets go of its shaders first, then the records go, and last the shared
// shaders the records point at.
void CDriverDX9::releaseShaders()
{
    if (m_device)
    {
        m_device->SetVertexShader(nullptr);
        m_device->SetPixelShader(nullptr);
    }
    // A record's destructor removes it from this set, so the loop takes the first one each time.
    // An iterator held across the delete would be invalid.
    while (!m_rsc.vertexRecords.empty())
        delete *m_rsc.vertexRecords.begin();
    while (!m_rsc.pixelRecords.empty())
        delete *m_rsc.pixelRecords.begin();
    for (auto& item : m_rsc.vertexShaders)
        delete item.second;
    for (auto& item : m_rsc.pixelShaders)
        delete item.second;
    m_rsc.vertexShaders.clear();
    m_rsc.pixelShaders.clear();

    m_requestedVertexShader = nullptr;
    m_currentVertexShader = nullptr;
    // With a device, null has just been set on it, which agrees with the current shader being
    // null, so nothing is left to send. Without a device the flag is false.
    m_vertexShaderSent = m_device != nullptr;
    m_pixelShader = nullptr;
    m_pixelShaderInUse = false;
}
} // namespace Driver3D
