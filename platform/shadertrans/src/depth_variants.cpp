// Depth-texture variants of compiled pixel programs (see depth_variants.h).
#include "depth_variants.h"

#include "shadertrans/shadertrans.h"

#include <cctype>
#include <cstring>
#include <map>
#include <set>

namespace ShaderTrans
{
namespace
{

// SPIR-V opcodes and operands used here.
enum : uint32_t
{
    OpName = 5,
    OpTypeImage = 25,
    OpTypeSampledImage = 27,
    OpTypePointer = 32,
    OpFunction = 54,
    OpVariable = 59,
    OpLoad = 61,
    OpCompositeConstruct = 80,
    OpCompositeExtract = 81,
    OpCompositeInsert = 82,
    OpImageSampleProjImplicitLod = 91,
    OpImageSampleProjDrefImplicitLod = 93,
    OpImageSampleProjDrefExplicitLod = 94,
    Dim2D = 1,
    headerWords = 5,
};

struct Instruction
{
    size_t at = 0; // first word
    uint32_t op = 0;
    uint32_t words = 0;
};

// The instructions of a module; false when the stream is malformed.
bool split(const std::vector<uint32_t>& spirv, std::vector<Instruction>& out)
{
    if (spirv.size() < headerWords)
        return false;
    for (size_t at = headerWords; at < spirv.size();)
    {
        const uint32_t words = spirv[at] >> 16;
        if (words == 0 || at + words > spirv.size())
            return false;
        out.push_back({at, spirv[at] & 0xFFFFu, words});
        at += words;
    }
    return true;
}

// SPIR-V packs strings four bytes to a word, lowest byte first. Reading stops at the first zero
// byte, or at end if there is none.
std::string literalString(const std::vector<uint32_t>& spirv, size_t first, size_t end)
{
    std::string s;
    for (size_t w = first; w < end; ++w)
        for (int b = 0; b < 4; ++b)
        {
            const char c = char((spirv[w] >> (8 * b)) & 0xFF);
            if (!c)
                return s;
            s += c;
        }
    return s;
}

} // namespace

bool hasProjectedLookups(const std::vector<uint32_t>& spirv)
{
    std::vector<Instruction> code;
    if (!split(spirv, code))
        return false;
    // The projected lookups have consecutive opcodes, 91 to 94, so the range also covers 92, the
    // explicit-lod form that the enum does not list.
    for (const Instruction& i : code)
        if (i.op >= OpImageSampleProjImplicitLod && i.op <= OpImageSampleProjDrefExplicitLod)
            return true;
    return false;
}

// Rewrites one sampler into a depth-comparing one: finds its variable by name, follows the types
// down to the image, checks how each load is used, then copies the module with the affected
// instructions replaced. It returns false if any step does not fit, possibly after out was partly
// written. out must be a different vector from spirv, which is read throughout the copy.
bool makeDepthSamplerVariant(const std::vector<uint32_t>& spirv, const std::string& sampler,
                             std::vector<uint32_t>& out)
{
    std::vector<Instruction> code;
    if (!split(spirv, code))
        return false;
    std::map<uint32_t, size_t> definitions; // result id -> instruction index
    std::set<uint32_t> named;               // ids named `sampler` (the variable among them)
    for (size_t n = 0; n < code.size(); ++n)
    {
        const Instruction& i = code[n];
        if (i.op == OpName && i.words >= 3 && literalString(spirv, i.at + 2, i.at + i.words) == sampler)
            named.insert(spirv[i.at + 1]);
        // Types carry their result first, values second.
        if ((i.op == OpTypeImage || i.op == OpTypeSampledImage || i.op == OpTypePointer) && i.words >= 2)
            definitions[spirv[i.at + 1]] = n;
        else if ((i.op == OpVariable || i.op == OpLoad || i.op == OpCompositeExtract ||
                  i.op == OpCompositeInsert) &&
                 i.words >= 3)
            definitions[spirv[i.at + 2]] = n;
    }
    uint32_t variable = 0;
    for (uint32_t id : named)
        if (definitions.count(id) && code[definitions[id]].op == OpVariable)
            variable = variable ? ~0u : id;
    if (!variable || variable == ~0u)
        return false; // none, or more than one
    const Instruction& var = code[definitions[variable]];
    const uint32_t pointerType = spirv[var.at + 1];
    if (!definitions.count(pointerType) || code[definitions[pointerType]].op != OpTypePointer)
        return false;
    const Instruction& pointer = code[definitions[pointerType]];
    // Word 2 of a pointer type is the storage class and word 3 the type pointed to.
    const uint32_t sampledType = spirv[pointer.at + 3];
    if (!definitions.count(sampledType) || code[definitions[sampledType]].op != OpTypeSampledImage)
        return false;
    const uint32_t imageType = spirv[code[definitions[sampledType]].at + 2];
    if (!definitions.count(imageType))
        return false;
    const Instruction& image = code[definitions[imageType]];
    // OpTypeImage: result, sampled type, dim, depth, arrayed, multisampled, sampled, format.
    if (image.op != OpTypeImage || image.words < 9 || spirv[image.at + 3] != Dim2D ||
        spirv[image.at + 4] != 0 || spirv[image.at + 5] != 0 || spirv[image.at + 6] != 0)
        return false;
    // A depth comparison returns one scalar, so the image's component type becomes the result type
    // of the new lookup.
    const uint32_t floatType = spirv[image.at + 2];

    // The loads of the sampler; each may feed projected lookups only.
    std::set<uint32_t> loads;
    for (const Instruction& i : code)
        if (i.op == OpLoad && i.words >= 4 && spirv[i.at + 3] == variable)
            loads.insert(spirv[i.at + 2]);
    // Only function bodies read values (the declarations before them hold
    // literal strings whose words may equal any id).
    bool projected = false, inFunctions = false;
    for (const Instruction& i : code)
    {
        inFunctions = inFunctions || i.op == OpFunction;
        if (!inFunctions || (i.op == OpLoad && loads.count(spirv[i.at + 2])))
            continue;
        for (uint32_t w = 1; w < i.words; ++w)
            if (loads.count(spirv[i.at + w]))
            {
                if (i.op != OpImageSampleProjImplicitLod || w != 3)
                    return false; // read otherwise than by a projected lookup
                projected = true;
            }
    }
    if (!projected)
        return false;

    // Header word 3 is the id bound, above every id in the module. New ids are taken from there
    // upwards, and the raised bound is written back at the end.
    uint32_t bound = spirv[3];
    const uint32_t depthImage = bound++, depthSampled = bound++, depthPointer = bound++;
    out.assign(spirv.begin(), spirv.begin() + headerWords);
    for (const Instruction& i : code)
    {
        const uint32_t* w = &spirv[i.at];
        if (i.op == OpVariable && w[2] == variable)
        {
            out.insert(out.end(), w, w + i.words);
            // out.size() - i.words is the first word of the instruction just copied, so + 1 is its
            // result type. The variable keeps its id, and names and decorations that refer to it
            // stay valid.
            out[out.size() - i.words + 1] = depthPointer;
            continue;
        }
        if (i.op == OpLoad && loads.count(w[2]))
        {
            out.insert(out.end(), w, w + i.words);
            out[out.size() - i.words + 1] = depthSampled;
            continue;
        }
        if (i.op == OpImageSampleProjImplicitLod && loads.count(w[3]))
        {
            // The coordinate is the lookup's four components with w moved into
            // z's place, as (x, y, q) with q the third: z comes from the vector
            // it was made from.
            const uint32_t coordinate = w[4];
            if (!definitions.count(coordinate))
                return false;
            const Instruction& insert = code[definitions[coordinate]];
            // An insert takes 6 words when it has a single index. Index 2 is the third component,
            // so for (x, y, z, w) the coordinate became (x, y, w, ...), and word 4 is the vector
            // that still has z.
            if (insert.op != OpCompositeInsert || insert.words != 6 || spirv[insert.at + 5] != 2)
                return false;
            const uint32_t source = spirv[insert.at + 4];
            const uint32_t z = bound++, compared = bound++;
            out.insert(out.end(), {(5u << 16) | OpCompositeExtract, floatType, z, source, 2u});
            // The comparison value adds one word, directly after the coordinate: a lookup of 5
            // words becomes one of 6, and any image operands follow it unchanged.
            out.push_back(((i.words + 1) << 16) | OpImageSampleProjDrefImplicitLod);
            out.insert(out.end(), {floatType, compared, w[3], coordinate, z});
            out.insert(out.end(), w + 5, w + i.words); // image operands
            // Spreads the scalar result over four components under the lookup's old type and id,
            // so the instructions that use it need no change.
            out.insert(out.end(), {(7u << 16) | OpCompositeConstruct, w[1], w[2], compared, compared,
                                   compared, compared});
            continue;
        }
        out.insert(out.end(), w, w + i.words);
        // SPIR-V wants a type declared before its use. The variable comes after its old pointer
        // type, so adding the three new types right behind that puts them early enough. The old
        // types stay for whatever else uses them.
        if (i.op == OpTypePointer && w[1] == pointerType)
        {
            const uint32_t* img = &spirv[image.at];
            out.insert(out.end(), img, img + image.words);
            out[out.size() - image.words + 1] = depthImage;
            out[out.size() - image.words + 4] = 1; // depth
            out.insert(out.end(), {(3u << 16) | OpTypeSampledImage, depthSampled, depthImage});
            out.insert(out.end(), {(4u << 16) | OpTypePointer, depthPointer, w[2], depthSampled});
        }
    }
    out[3] = bound;
    return true;
}

// The same idea on GLSL text: each sampler that qualifies gets a variant in which it alone is a
// shadow sampler. A sampler used in any other way gets none, and with no variants the text comes
// back unchanged.
std::string addProjectedDepthForms(const std::string& glsl, const std::vector<Sampler>& samplers)
{
    std::vector<std::pair<uint32_t, std::string>> variants;
    for (const Sampler& sampler : samplers)
    {
        if (sampler.kind != SamplerKind::Tex2D || sampler.reg > 15)
            continue;
        const std::string name = "lf_s" + std::to_string(sampler.reg);
        const std::string declaration = "uniform sampler2D " + name + ";\n";
        const std::string lookup = "textureProj(" + name + ", ";
        const std::string helper = "lf_depthProj" + std::to_string(sampler.reg);
        // Every mention but the declaration must be a projected lookup.
        size_t mentions = 0, lookups = 0;
        for (size_t at = glsl.find(name); at != std::string::npos; at = glsl.find(name, at + 1))
            if (at + name.size() >= glsl.size() ||
                !std::isalnum(static_cast<unsigned char>(glsl[at + name.size()])))
                ++mentions;
        for (size_t at = glsl.find(lookup); at != std::string::npos; at = glsl.find(lookup, at + 1))
            ++lookups;
        const size_t declared = glsl.find(declaration);
        // The one extra mention is the declaration: two lookups must give three mentions, and a
        // fourth would be some other use.
        if (declared == std::string::npos || lookups == 0 || mentions != lookups + 1)
            continue;
        std::string variant = glsl;
        // The lookups must be replaced before the helper is inserted, because the helper's own
        // body contains the lookup text and would be turned into a call to itself.
        for (size_t at = variant.find(lookup); at != std::string::npos; at = variant.find(lookup, at))
            variant.replace(at, lookup.size(), helper + "(");
        const size_t at = variant.find(declaration);
        variant.replace(at, declaration.size(),
                        "uniform sampler2DShadow " + name + ";\nvec4 " + helper +
                            "(vec4 c) { return vec4(textureProj(" + name + ", c)); }\n");
        variants.emplace_back(1u << sampler.reg, variant);
    }
    return combineDepthVariants(glsl, variants);
}

// Joins the variants into one text selected by LF_DEPTH_SAMPLERS, which defaults to 0 and so to
// the plain body in #else. Only the first line of plain is kept, ahead of the directives, since a
// #version line has to come first; the first line of each variant is dropped. A variant for
// sampler 3 alone has mask 1 << 3 and stands under "== 8".
std::string combineDepthVariants(const std::string& plain,
                                 const std::vector<std::pair<uint32_t, std::string>>& variants)
{
    if (variants.empty())
        return plain;
    auto body = [](const std::string& glsl)
    {
        const size_t eol = glsl.find('\n');
        return eol == std::string::npos ? std::string() : glsl.substr(eol + 1);
    };
    const size_t eol = plain.find('\n');
    std::string out = plain.substr(0, eol == std::string::npos ? plain.size() : eol) + "\n";
    out += "#ifndef LF_DEPTH_SAMPLERS\n#define LF_DEPTH_SAMPLERS 0\n#endif\n";
    bool first = true;
    for (const auto& v : variants)
    {
        out += (first ? "#if" : "#elif") + std::string(" LF_DEPTH_SAMPLERS == ") + std::to_string(v.first) +
               "\n" + body(v.second);
        first = false;
    }
    out += "#else\n" + body(plain) + "#endif\n";
    return out;
}

std::string glslForDepthSamplers(const Program& program, uint32_t mask, bool& offered)
{
    // The newline at the end makes the number match whole, so mask 1 does not find "== 16". Both
    // forms are searched because only the first variant is under #if. The text must stay in step
    // with what combineDepthVariants writes.
    const std::string marker = "\n#if LF_DEPTH_SAMPLERS == " + std::to_string(mask) + "\n";
    const std::string elseMarker = "\n#elif LF_DEPTH_SAMPLERS == " + std::to_string(mask) + "\n";
    offered = mask != 0 && (program.glsl.find(marker) != std::string::npos ||
                            program.glsl.find(elseMarker) != std::string::npos);
    if (!offered)
        return program.glsl;
    // Both markers begin with a newline, so one exists once a marker was found. The define goes
    // after the first line and before the #ifndef, which then leaves the chosen value alone.
    const size_t eol = program.glsl.find('\n');
    return program.glsl.substr(0, eol + 1) + "#define LF_DEPTH_SAMPLERS " + std::to_string(mask) + "\n" +
           program.glsl.substr(eol + 1);
}

} // namespace ShaderTrans
