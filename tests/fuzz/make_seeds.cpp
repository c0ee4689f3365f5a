// Writes the seed corpora of the fuzz targets with the project's own writers.
//
//   fuzz_make_seeds <tests/fuzz/corpus>
//
// Each target gets a few small valid inputs in corpus/<target>/, named after
// what they hold; run it again after a writer changes, and commit the files.
// Inputs carry the target's leading selector byte where the target has one.
#include "anim/anim_set.h"
#include "anim/track_bezier.h"
#include "anim/track_const.h"
#include "anim/track_linear.h"
#include "anim/track_sampled.h"
#include "driver3d/texture_2d_file.h"
#include "fxlib/ps_basis_spinner.h"
#include "fxlib/ps_bin_op_makers.h"
#include "fxlib/ps_color_blender.h"
#include "fxlib/ps_color_makers.h"
#include "fxlib/ps_float_curve.h"
#include "fxlib/ps_float_makers.h"
#include "fxlib/ps_int_makers.h"
#include "fxlib/ps_memory_makers.h"
#include "fxlib/ps_plane_basis_follow_speed.h"
#include "fxlib/ps_plane_basis_makers.h"
#include "shader_cache.h"
#include "shadertrans/assembler.h"
#include "shadertrans/hlsl_compiler.h"
#include "util/bitmap.h"
#include "util/memory_stream.h"

#include <FreeImage.h>
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace
{
// Shared by the whole program: main sets it from the command line before it calls a seed function,
// and writeSeed joins each target's folder onto it.
fs::path g_root;

// Writes one corpus file as <root>/<target>/<name>. The folder is made on demand and an existing
// one is accepted, while truncation replaces a seed of the same name, so the program can run over
// a filled corpus. Seeds that were renamed or dropped here stay on disk.
void writeSeed(const std::string& target, const std::string& name, const Bytes& bytes)
{
    const fs::path folder = g_root / target;
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Puts the byte that picks a target's way in before the payload, so {7, 8} with selector 1 becomes
// {1, 7, 8}. An empty payload still gives one byte. Targets without a selector must get their
// bytes unwrapped, or the input shifts by one.
Bytes withSelector(uint8_t selector, const Bytes& bytes)
{
    Bytes out(bytes.size() + 1);
    out[0] = selector;
    std::copy(bytes.begin(), bytes.end(), out.begin() + 1);
    return out;
}

// ---- fuzz_bitmap -------------------------------------------------------------

Bytes encodeImage(FREE_IMAGE_FORMAT format, int bpp, int flags)
{
    // Five pixels at 24 bits make 15 bytes, which is no multiple of 4, so the scan line ends in a
    // padding byte that the loop below leaves alone.
    FIBITMAP* image = FreeImage_Allocate(5, 3, bpp);
    for (unsigned y = 0; y < 3; ++y)
    {
        BYTE* row = FreeImage_GetScanLine(image, y);
        // Counts bytes, not pixels, and so needs a depth of whole bytes. The largest value comes
        // at 32 bits, 40 * 2 + 7 * 19 = 213, which still fits a BYTE without wrapping.
        for (unsigned i = 0; i < 5 * unsigned(bpp / 8); ++i)
            row[i] = static_cast<BYTE>(40 * y + 7 * i);
    }
    FIMEMORY* memory = FreeImage_OpenMemory();
    FreeImage_SaveToMemory(format, image, memory, flags);
    BYTE* data = nullptr;
    DWORD size = 0;
    // The pointer handed out belongs to the memory stream, so the bytes are copied into the vector
    // before FreeImage_CloseMemory releases them.
    FreeImage_AcquireMemory(memory, &data, &size);
    Bytes bytes(data, data + size);
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(image);
    return bytes;
}

// Selector 0 goes with bitmaps in the project's own serial form, 1 with TGA, 2 with JPEG and 3
// with BMP; each must match the reader that fuzz_bitmap picks for it.
void bitmapSeeds()
{
    Util::CBitmap bitmap;
    bitmap.create(4, 4, Util::CBitmap::PixelRGBA);
    bitmap.fill(0, 0xff336699u);
    bitmap.buildMipMaps();
    Util::CMemoryStream stream;
    bitmap.serial(stream);
    writeSeed("fuzz_bitmap", "serial-rgba-mips", withSelector(0, stream.getBuffer()));

    Util::CBitmap floats;
    floats.create(2, 1, Util::CBitmap::PixelRGFloat);
    Util::CMemoryStream floatStream;
    floats.serial(floatStream);
    writeSeed("fuzz_bitmap", "serial-rg-float", withSelector(0, floatStream.getBuffer()));

    writeSeed("fuzz_bitmap", "tga-24", withSelector(1, encodeImage(FIF_TARGA, 24, TARGA_DEFAULT)));
    writeSeed("fuzz_bitmap", "tga-32-rle", withSelector(1, encodeImage(FIF_TARGA, 32, TARGA_SAVE_RLE)));
    writeSeed("fuzz_bitmap", "jpg", withSelector(2, encodeImage(FIF_JPEG, 24, JPEG_QUALITYNORMAL)));
    writeSeed("fuzz_bitmap", "bmp-24", withSelector(3, encodeImage(FIF_BMP, 24, BMP_DEFAULT)));
    writeSeed("fuzz_bitmap", "bmp-8-rle", withSelector(3, encodeImage(FIF_BMP, 8, BMP_SAVE_RLE)));
}
// ---- fuzz_stream_object -------------------------------------------------------

template <class T> Bytes objectBytes(T* object)
{
    Util::CMemoryStream stream;
    // serialOwnedPtr takes its pointer by reference, and a T* cannot bind to a reference to a base
    // pointer, hence this variable. Callers pass the address of a local object, so the write must
    // leave the object alive.
    Util::IStreamable* pointer = object;
    stream.serialOwnedPtr(pointer);
    return stream.getBuffer();
}

// Selector 0 leads to readObject in the target, which expects a polymorphic pointer as objectBytes
// writes it; selector 1 leads to readAnimationBlock, which calls CAnimSet::serial directly.
void streamObjectSeeds()
{
    using namespace FXLIB;
    // Builds the tree (blender + memory) * gradient, so that the reader has to follow a maker
    // nested in a maker. Makers passed to setOperands come from new and are not deleted here; only
    // the outermost one is a local.
    auto* memory = new CPSFloatMemory;
    memory->setDefaultValue(2.f);
    // Runs one particle creation after the default is set, so the memory maker is not written in
    // its freshly constructed state.
    memory->onParticleCreated(CPSNewParticleInfo());
    auto* inner = new CPSFloatBinOp;
    inner->setOperator(Sum);
    inner->setOperands(new CPSFloatBlender(0.f, 1.f, 1.f), memory);
    CPSFloatBinOp binOp;
    binOp.setOperator(Product);
    binOp.setOperands(inner, new CPSFloatGradient);
    writeSeed("fuzz_stream_object", "float-bin-op-nest", withSelector(0, objectBytes(&binOp)));

    // The count passed along with the keys, 3 here and 2 for the integers below, is the length of
    // the array; change both together.
    const float floatKeys[3] = {0.f, 2.f, 1.f};
    CPSFloatGradient gradient;
    gradient.getFunctor().setValues(floatKeys, 3, 4);
    writeSeed("fuzz_stream_object", "float-gradient", withSelector(0, objectBytes(&gradient)));

    const int32_t intKeys[2] = {-3, 9};
    CPSIntGradient intGradient(intKeys, 2, 3, 1.f);
    writeSeed("fuzz_stream_object", "int-gradient", withSelector(0, objectBytes(&intGradient)));

    CPSColorBlender colours(Util::CRGBA(255, 0, 0, 255), Util::CRGBA(0, 0, 255, 128), 2.f);
    writeSeed("fuzz_stream_object", "colour-blender", withSelector(0, objectBytes(&colours)));

    CPSBasisSpinner spinner;
    spinner.getFunctor().setSpin(Util::CVector(0.f, 1.f, 0.f), 8);
    writeSeed("fuzz_stream_object", "basis-spinner", withSelector(0, objectBytes(&spinner)));

    CPSFloatCurve curve;
    writeSeed("fuzz_stream_object", "float-curve", withSelector(0, objectBytes(&curve)));

    auto* follow = new CPSPlaneBasisFollowSpeed;
    CPSPlaneBasisBinOp basisBinOp;
    basisBinOp.setOperator(Product);
    basisBinOp.setOperands(follow, new CPSPlaneBasisMemory);
    writeSeed("fuzz_stream_object", "plane-basis-bin-op", withSelector(0, objectBytes(&basisBinOp)));

    Anim::CTrackLinearVector linear;
    // Only the second key is filled in; the first keeps the values its constructor gave it.
    linear.keys.resize(2);
    linear.keys[1].time = 2.f;
    linear.keys[1].value = Util::CVector(1.f, 2.f, 3.f);
    writeSeed("fuzz_stream_object", "track-linear-vector", withSelector(0, objectBytes(&linear)));

    // In the target, a class name containing "Texture" leaves the plain pointer route for
    // readTexture, which holds the object in a reference-counting pointer. This seed aims at that
    // route.
    Driver3D::CTexture2DFile texture;
    writeSeed("fuzz_stream_object", "texture-2d-file", withSelector(0, objectBytes(&texture)));

    Anim::CAnimSet set;
    // The set gets three kinds of track under three names: sampled, constant and Bezier. As with
    // the nested makers, the tracks come from new and are handed over, not deleted here.
    auto* sampled = new Anim::CTrackSampledFloat;
    sampled->samples = {0.f, 1.f, 0.5f};
    set.addTrack("light.intensity", sampled);
    set.addTrack("camera.roll", new Anim::CTrackConstFloat(0.25f));
    auto* bezier = new Anim::CTrackBezierVector;
    bezier->keys.resize(2);
    bezier->keys[1].time = 1.f;
    set.addTrack("camera.pos", bezier);
    Util::CMemoryStream stream;
    set.serial(stream);
    writeSeed("fuzz_stream_object", "anim-block", withSelector(1, stream.getBuffer()));
}

// ---- fuzz_packed_archive -------------------------------------------------------

void archiveSeeds()
{
    struct Member
    {
        const char* name;
        std::string content;
    };
    // The second archive covers what the first does not: several members, paths with folders,
    // mixed case, a long run of one character and a member of zero bytes.
    const std::vector<std::vector<Member>> archives = {
        {{"readme.txt", "packed"}},
        {{"data/scene.scn", std::string(300, 's')}, {"Textures/Wall.tga", "tga bytes"}, {"empty.bin", ""}},
    };
    int index = 0;
    for (const std::vector<Member>& members : archives)
    {
        // libarchive writes to a named file here, so each archive passes through this one
        // temporary path, which is read back and removed before the next round uses it.
        const fs::path file = fs::temp_directory_path() / "lf-fuzz-seed.7z";
        struct archive* writer = archive_write_new();
        archive_write_set_format_7zip(writer);
        archive_write_open_filename(writer, file.c_str());
        for (const Member& member : members)
        {
            struct archive_entry* entry = archive_entry_new();
            archive_entry_set_pathname(entry, member.name);
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            // The size belongs to the header and so is set before archive_write_header; it must
            // equal the bytes written afterwards, 300, 9 and 0 for the second archive.
            archive_entry_set_size(entry, static_cast<la_int64_t>(member.content.size()));
            archive_write_header(writer, entry);
            // An empty member consists of its header alone.
            if (!member.content.empty())
                archive_write_data(writer, member.content.data(), member.content.size());
            archive_entry_free(entry);
        }
        // The archive is finished only on close, so the file must not be read before this call.
        archive_write_close(writer);
        archive_write_free(writer);
        std::ifstream in(file, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fs::remove(file);
        writeSeed("fuzz_packed_archive", "archive-" + std::to_string(++index), bytes);
    }
}

// ---- shaders -------------------------------------------------------------------

Bytes textBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Copies the words in the byte order of the machine that runs this: on a little-endian one
// 0xfffe0101 becomes 01 01 fe ff. Three words give 12 bytes.
Bytes wordBytes(const std::vector<uint32_t>& words)
{
    const uint8_t* begin = reinterpret_cast<const uint8_t*>(words.data());
    return Bytes(begin, begin + words.size() * 4);
}

// m4x4 reads four constants in a row, c0 to c3, which is what {0, 4} for worldViewProj in the
// cache seed goes with.
const char* const kVertexAsm = "vs_1_1\n"
                               "dcl_position v0\n"
                               "dcl_texcoord v1\n"
                               "m4x4 oPos, v0, c0\n"
                               "mov oT0, v1\n";
const char* const kPixelAsm = "ps_2_0\n"
                              "dcl t0.xy\n"
                              "dcl_2d s0\n"
                              "texld r0, t0, s0\n"
                              "mul r0, r0, c1\n"
                              "mov oC0, r0\n";
const char* const kVertexHlsl = "float4x4 worldViewProj;\n"
                                "struct VOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };\n"
                                "VOut main(float4 pos : POSITION, float2 uv : TEXCOORD0)\n"
                                "{ VOut o; o.pos = mul(pos, worldViewProj); o.uv = uv; return o; }\n";
// ps_2_0 has no dynamic branching, so the if makes the compiler turn a condition into a selection
// between values. The text also serves as a key in the cache seed.
const char* const kPixelHlsl = "sampler2D diffuse : register(s0);\n"
                               "float4 tint;\n"
                               "float4 main(float2 uv : TEXCOORD0) : COLOR\n"
                               "{ float4 c = tex2D(diffuse, uv); if (c.a < 0.5) c *= tint; return c; }\n";

// A refused text is only reported: the run goes on, the seed is still written from whatever code
// holds, and main still returns 0. Read stderr before committing the corpus.
std::vector<uint32_t> assembled(const char* text)
{
    std::vector<uint32_t> code;
    std::string messages;
    if (!ShaderTrans::assembleShader(text, "seed", {}, code, messages))
        std::fprintf(stderr, "seed does not assemble: %s\n", messages.c_str());
    return code;
}

// Gives two results: the container words as return value, and the program itself through the
// reference, which shaderSeeds needs again for containerToText. A failure is reported and passed
// over as in assembled.
std::vector<uint32_t> compiled(const char* text, const char* profile, ShaderTrans::Program& program)
{
    std::string messages;
    if (!ShaderTrans::compileHlsl(text, "seed", {}, "main", profile, program, messages))
        std::fprintf(stderr, "seed does not compile: %s\n", messages.c_str());
    return ShaderTrans::makeContainer(program);
}

void shaderSeeds()
{
    const std::vector<uint32_t> vertex = assembled(kVertexAsm);
    const std::vector<uint32_t> pixel = assembled(kPixelAsm);
    ShaderTrans::Program vertexProgram, pixelProgram;
    const std::vector<uint32_t> vertexContainer = compiled(kVertexHlsl, "vs_2_0", vertexProgram);
    const std::vector<uint32_t> pixelContainer = compiled(kPixelHlsl, "ps_2_0", pixelProgram);

    // Crosses the four shader inputs with all four selectors, 16 files in all, so that each way in
    // starts with raw bytecode as well as containers of both shader kinds.
    for (uint8_t way = 0; way < 4; ++way)
    {
        const std::string suffix = "-way" + std::to_string(way);
        writeSeed("fuzz_shader_bytecode", "vs-1-1" + suffix, withSelector(way, wordBytes(vertex)));
        writeSeed("fuzz_shader_bytecode", "ps-2-0" + suffix, withSelector(way, wordBytes(pixel)));
        writeSeed("fuzz_shader_bytecode", "container-vs" + suffix,
                  withSelector(way, wordBytes(vertexContainer)));
        writeSeed("fuzz_shader_bytecode", "container-ps" + suffix,
                  withSelector(way, wordBytes(pixelContainer)));
    }

    // These inputs carry no selector byte; the file starts directly with the first shader word.
    writeSeed("fuzz_shader_object", "vs-1-1.vso", wordBytes(vertex));
    writeSeed("fuzz_shader_object", "ps-2-0.pso", wordBytes(pixel));
    writeSeed("fuzz_shader_object", "container.vso", wordBytes(vertexContainer));

    writeSeed("fuzz_shader_asm", "vs-1-1", withSelector(0, textBytes(kVertexAsm)));
    writeSeed("fuzz_shader_asm", "ps-2-0", withSelector(0, textBytes(kPixelAsm)));
    std::string text, error;
    // The size is wanted in bytes, hence the factor 4 on the word count.
    ShaderTrans::disassembleShader(pixel.data(), pixel.size() * 4, text, error);
    writeSeed("fuzz_shader_asm", "ps-2-0-disassembled", withSelector(0, textBytes(text)));
    const std::string containerText = ShaderTrans::containerToText(pixelProgram);
    // One text is written under both selectors, so the assembling and the reading route start from
    // the same container listing.
    writeSeed("fuzz_shader_asm", "container-text-assemble", withSelector(0, textBytes(containerText)));
    writeSeed("fuzz_shader_asm", "container-text-read", withSelector(1, textBytes(containerText)));

    // The selector has to agree with the profile in the seed's name: 1 for vs-2-0, 4 for ps-2-0, 5
    // for ps-3-0.
    writeSeed("fuzz_hlsl", "vs-2-0", withSelector(1, textBytes(kVertexHlsl)));
    writeSeed("fuzz_hlsl", "ps-2-0", withSelector(4, textBytes(kPixelHlsl)));
    writeSeed("fuzz_hlsl", "ps-3-0-loop",
              withSelector(5, textBytes("float4 k[4];\n"
                                        "float4 main(float2 uv : TEXCOORD0) : COLOR\n"
                                        "{ float4 s = 0; for (int i = 0; i < 4; ++i) s += k[i] * uv.x;"
                                        " return s; }\n")));

    Driver3D::CShaderCache cache;
    // Indexing the map creates the entry, and the reference fills it in place. This key holds a
    // path and an empty second part; the pixel entry's key holds the whole source text and a
    // non-empty one.
    Driver3D::CShaderCacheEntry& vertexEntry =
        cache.map(Driver3D::CShaderCache::VS_1_1)[{"shaders/basic.vsh", ""}];
    vertexEntry.assembly = kVertexAsm;
    vertexEntry.constants["worldViewProj"] = {0, 4};
    Driver3D::CShaderCacheEntry& pixelEntry =
        cache.map(Driver3D::CShaderCache::PS_2_0)[{kPixelHlsl, "LIGHTS=2;"}];
    pixelEntry.assembly = containerText;
    pixelEntry.samplerNames = {"diffuse"};
    pixelEntry.constants["tint"] = {1, 1};
    // Takes no argument and works on the entry itself, so it comes after samplerNames is filled.
    pixelEntry.buildSamplerIndex();
    Util::CMemoryStream stream;
    cache.serial(stream);
    writeSeed("fuzz_shader_cache", "two-entries", stream.getBuffer());
    Driver3D::CShaderCache empty;
    Util::CMemoryStream emptyStream;
    empty.serial(emptyStream);
    writeSeed("fuzz_shader_cache", "empty", emptyStream.getBuffer());
}

// ---- fuzz_lua --------------------------------------------------------------------

void luaSeeds()
{
    // ipairs visits 1 and 2 but not x, so the script returns "3 y" and 2.
    writeSeed("fuzz_lua", "values",
              textBytes("local t = { 1, 2, x = 'y' }\n"
                        "local s = 0\n"
                        "for i, v in ipairs(t) do s = s + v end\n"
                        "return string.format('%d %s', s, t.x), math.floor(2.5)\n"));
    writeSeed("fuzz_lua", "bindings",
              textBytes("local c = CRGBA(1, 2, 3, 4)\n"
                        "local v = CVector(1, 0, 0) + CVector(0, 1, 0)\n"
                        "local m = eulerMatrix3(0.1, 0.2, 0.3)\n"
                        "log(tostring(v:norm()) .. tostring(math.fromHex('ff')))\n"));
    // Reaches loading from text and from dumped bytecode, an error value that is a table, and a
    // coroutine left suspended. The last line raises an error outside any pcall, so the run ends
    // through the error path.
    writeSeed("fuzz_lua", "load-and-errors",
              textBytes("local f = load('return 1 + ...')\n"
                        "assert(f(2) == 3)\n"
                        "print(load(string.dump(function() end)))\n"
                        "local ok, e = pcall(error, { code = 1 })\n"
                        "local co = coroutine.wrap(function(a) "
                        "coroutine.yield(a) end)\n"
                        "co(1)\n"
                        "error('done')\n"));
    // The subject is 200 characters long, so gmatch finds 100 pairs, while %w+ matches it whole
    // and calls string.upper once. As gsub is not last in the list, its match count is dropped.
    writeSeed("fuzz_lua", "patterns",
              textBytes("local s = string.rep('ab', 100)\n"
                        "for w in s:gmatch('(a)(b)') do end\n"
                        "return s:gsub('%w+', string.upper), ('x'):byte(1, -1)\n"));
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: fuzz_make_seeds <corpus folder>\n");
        return 2;
    }
    // Must come before the calls below. Apart from this path the five functions share no changing
    // state, so their order is free.
    g_root = argv[1];
    bitmapSeeds();
    streamObjectSeeds();
    archiveSeeds();
    shaderSeeds();
    luaSeeds();
    return 0;
}
