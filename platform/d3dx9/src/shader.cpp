// D3DX shader entry points over the shader translation library.
#include "d3dx9shader.h"

#include "buffer.h"
#include "constant_table.h"

#include "shadertrans/assembler.h"
#include "shadertrans/hlsl_compiler.h"

#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

namespace D3DXStandIn
{

// Appends a terminating zero so callers can read the buffer as a C string; the two characters "ps"
// take 3 bytes.
ID3DXBuffer* textBuffer(const std::string& text)
{
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return new Buffer(std::move(bytes));
}

namespace
{

std::vector<ShaderTrans::Macro> macroList(const D3DXMACRO* defines)
{
    std::vector<ShaderTrans::Macro> out;
    // The list ends at the first entry with a null Name, and a null list gives no macros. A null
    // Definition becomes an empty string.
    for (const D3DXMACRO* m = defines; m && m->Name; ++m)
        out.push_back({m->Name, m->Definition ? m->Definition : ""});
    return out;
}

ID3DXBuffer* wordBuffer(const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> bytes(words.size() * 4);
    // An empty vector may return a null data pointer, which must not reach memcpy.
    if (!words.empty())
        std::memcpy(bytes.data(), words.data(), bytes.size());
    return new Buffer(std::move(bytes));
}

bool readFile(const char* path, std::string& out)
{
    // Binary mode keeps the bytes exactly as stored. A file that opens but is empty still
    // succeeds, with empty text.
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::ostringstream s;
    s << f.rdbuf();
    out = s.str();
    return true;
}

// Takes over the reference in value: it goes to the caller, or is released when the caller passed
// no pointer. A null value clears the caller's pointer.
void setOut(LPD3DXBUFFER* out, ID3DXBuffer* value)
{
    if (out)
        *out = value;
    else if (value)
        value->Release();
}

HRESULT compile(const std::string& source, const std::string& name, const D3DXMACRO* defines, LPCSTR function,
                LPCSTR profile, LPD3DXBUFFER* shader, LPD3DXBUFFER* errors, LPD3DXCONSTANTTABLE* table)
{
    ShaderTrans::Program program;
    std::string messages;
    bool ok = ShaderTrans::compileHlsl(source, name, macroList(defines), function ? function : "main",
                                       profile, program, messages);
    // Set before the success check, so messages arrive both with a failure and with a successful
    // compile. Without messages the caller gets null.
    setOut(errors, messages.empty() ? nullptr : textBuffer(messages));
    // A failed compile leaves shader and table unwritten.
    if (!ok)
        return E_FAIL;
    // The program is wrapped in a container here, whereas assemble() returns its words as they
    // are.
    setOut(shader, wordBuffer(ShaderTrans::makeContainer(program)));
    if (table)
        *table = new ConstantTable(program.version, program.constants);
    return S_OK;
}

HRESULT assemble(const std::string& text, const std::string& name, const D3DXMACRO* defines,
                 LPD3DXBUFFER* shader, LPD3DXBUFFER* errors)
{
    std::vector<uint32_t> code;
    std::string messages;
    bool ok = ShaderTrans::assembleShader(text, name, macroList(defines), code, messages);
    // As in compile(), messages are delivered before a failure returns.
    setOut(errors, messages.empty() ? nullptr : textBuffer(messages));
    if (!ok)
        return E_FAIL;
    setOut(shader, wordBuffer(code));
    return S_OK;
}

// Reports an unreadable file through the same error buffer a compile would use, in
// file(line,column) form. It returns E_FAIL in every case, so callers can return its result
// directly.
HRESULT missingFile(LPCSTR path, LPD3DXBUFFER* errors)
{
    setOut(errors, textBuffer(std::string(path) + "(1,1): error X1507: failed to open source file: '" + path +
                              "'\n"));
    return E_FAIL;
}

} // namespace
} // namespace D3DXStandIn

using namespace D3DXStandIn;

HRESULT WINAPI D3DXCreateBuffer(DWORD size, LPD3DXBUFFER* buffer)
{
    // The new buffer starts out filled with zeros.
    if (!buffer)
        return D3DERR_INVALIDCALL;
    *buffer = new Buffer(std::vector<uint8_t>(size, 0));
    return S_OK;
}

HRESULT WINAPI D3DXCompileShader(LPCSTR srcData, UINT srcDataLen, const D3DXMACRO* defines, LPD3DXINCLUDE,
                                 LPCSTR functionName, LPCSTR profile, DWORD, LPD3DXBUFFER* shader,
                                 LPD3DXBUFFER* errorMsgs, LPD3DXCONSTANTTABLE* constantTable)
{
    if (!srcData || !profile)
        return D3DERR_INVALIDCALL;
    // The explicit length means the source needs no terminating zero. With no file to name,
    // "memory" is passed as the source name, and a null functionName selects "main".
    return compile(std::string(srcData, srcDataLen), "memory", defines, functionName, profile, shader,
                   errorMsgs, constantTable);
}

HRESULT WINAPI D3DXCompileShaderFromFileA(LPCSTR srcFile, const D3DXMACRO* defines, LPD3DXINCLUDE,
                                          LPCSTR functionName, LPCSTR profile, DWORD, LPD3DXBUFFER* shader,
                                          LPD3DXBUFFER* errorMsgs, LPD3DXCONSTANTTABLE* constantTable)
{
    if (!srcFile || !profile)
        return D3DERR_INVALIDCALL;
    std::string text;
    // A file that cannot be opened gives E_FAIL with a message, while a null path or profile gives
    // D3DERR_INVALIDCALL and no message.
    if (!readFile(srcFile, text))
        return missingFile(srcFile, errorMsgs);
    return compile(text, srcFile, defines, functionName, profile, shader, errorMsgs, constantTable);
}

HRESULT WINAPI D3DXAssembleShader(LPCSTR srcData, UINT srcDataLen, const D3DXMACRO* defines, LPD3DXINCLUDE,
                                  DWORD, LPD3DXBUFFER* shader, LPD3DXBUFFER* errorMsgs)
{
    if (!srcData)
        return D3DERR_INVALIDCALL;
    // srcDataLen alone sets how much is read, as in D3DXCompileShader.
    return assemble(std::string(srcData, srcDataLen), "memory", defines, shader, errorMsgs);
}

HRESULT WINAPI D3DXAssembleShaderFromFileA(LPCSTR srcFile, const D3DXMACRO* defines, LPD3DXINCLUDE, DWORD,
                                           LPD3DXBUFFER* shader, LPD3DXBUFFER* errorMsgs)
{
    if (!srcFile)
        return D3DERR_INVALIDCALL;
    std::string text;
    if (!readFile(srcFile, text))
        return missingFile(srcFile, errorMsgs);
    return assemble(text, srcFile, defines, shader, errorMsgs);
}

HRESULT WINAPI D3DXDisassembleShader(const DWORD* shader, BOOL, LPCSTR, LPD3DXBUFFER* disassembly)
{
    if (!shader || !disassembly)
        return D3DERR_INVALIDCALL;
    // The error text stays local; the caller learns of a failure only through the return code, and
    // disassembly is then left unwritten.
    std::string text, error;
    // Only the end token (or the container's own size) delimits the program.
    if (!ShaderTrans::disassembleShader(shader, SIZE_MAX / 8, text, error))
        return D3DXERR_INVALIDDATA;
    *disassembly = textBuffer(text);
    return S_OK;
}

HRESULT WINAPI D3DXGetShaderConstantTable(const DWORD* function, LPD3DXCONSTANTTABLE* constantTable)
{
    if (!function || !constantTable)
        return D3DERR_INVALIDCALL;
    std::vector<ShaderTrans::Constant> constants;
    std::string error;
    // The caller supplies no length, so only a very large bound is passed. function must therefore
    // point to a properly ended program.
    if (!ShaderTrans::constantTable(function, SIZE_MAX / 8, constants, error))
        return D3DXERR_INVALIDDATA;
    *constantTable =
        new ConstantTable(function[0] == ShaderTrans::containerMagic ? function[3] : function[0], constants);
    return S_OK;
}

DWORD WINAPI D3DXGetShaderVersion(const DWORD* function)
{
    if (!function)
        return 0;
    // In a container the version is word 3, since word 0 holds the magic; a bare program starts
    // with its version. D3DXGetShaderConstantTable makes the same choice, so the two must change
    // together.
    return function[0] == ShaderTrans::containerMagic ? function[3] : function[0];
}

UINT WINAPI D3DXGetShaderSize(const DWORD* function)
{
    // A null program has size 0. Otherwise the size is worked out from the program itself, which
    // must be properly ended.
    return function ? UINT(ShaderTrans::programSize(function, SIZE_MAX / 8)) : 0;
}
