// Key building and decoding of fixed-function programs (see ffp_key.h).
#include "ffp_key.h"

namespace D3D9Impl
{
namespace Ffp
{
namespace
{
// Xor-and-multiply in the manner of FNV-1a, but taking a whole word per step. Multiplication
// carries only upwards, so the final fold brings the high half down to where a 32-bit size_t or a
// table index can see it. Collisions are harmless to lookups because keys compare all their words.
size_t hashWords(const uint32_t* words, size_t count)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < count; ++i)
    {
        h ^= words[i];
        h *= 1099511628211ull;
    }
    return size_t(h ^ (h >> 32));
}

// Shift and width must both stay below 32. For example, bits(0x1A0, 5, 3) shifts to 13 and masks
// with 7, giving 5.
uint32_t bits(uint32_t word, unsigned shift, unsigned width)
{
    return (word >> shift) & ((1u << width) - 1u);
}

// A source naming a vertex colour that the layout lacks falls back to the material, so the key
// does not ask for an absent attribute.
uint32_t materialSource(DWORD source, bool colorVertex, bool diffuse, bool specular)
{
    if (!colorVertex)
        return uint32_t(MaterialSource::Material);
    if (source == D3DMCS_COLOR1 && diffuse)
        return uint32_t(MaterialSource::Diffuse);
    if (source == D3DMCS_COLOR2 && specular)
        return uint32_t(MaterialSource::Specular);
    return uint32_t(MaterialSource::Material);
}

// Which of arg0, arg1, arg2 an operation reads (bit i for argument i).
unsigned argumentsRead(DWORD op)
{
    switch (op)
    {
    case D3DTOP_DISABLE:
    case D3DTOP_BUMPENVMAP:
        return 0;
    case D3DTOP_SELECTARG1:
        return 2;
    case D3DTOP_SELECTARG2:
        return 4;
    case D3DTOP_MULTIPLYADD:
    case D3DTOP_LERP:
        return 7;
    // Two-argument operations read arg1 and arg2 (bits 1 and 2). Unsupported ones do not get this
    // far, because normalise replaces them first.
    default:
        return 6;
    }
}

// An operation added here also needs its arguments right in argumentsRead, and its number must fit
// the five bits that makePixelKey gives it.
bool isSupported(DWORD op)
{
    switch (op)
    {
    case D3DTOP_DISABLE:
    case D3DTOP_SELECTARG1:
    case D3DTOP_SELECTARG2:
    case D3DTOP_MODULATE:
    case D3DTOP_MODULATE2X:
    case D3DTOP_MODULATE4X:
    case D3DTOP_ADD:
    case D3DTOP_ADDSIGNED:
    case D3DTOP_ADDSIGNED2X:
    case D3DTOP_SUBTRACT:
    case D3DTOP_ADDSMOOTH:
    case D3DTOP_BLENDDIFFUSEALPHA:
    case D3DTOP_BLENDCURRENTALPHA:
    case D3DTOP_DOTPRODUCT3:
    case D3DTOP_MULTIPLYADD:
    case D3DTOP_LERP:
    case D3DTOP_BUMPENVMAP:
        return true;
    default:
        return false;
    }
}

// One half (colour or alpha) of a stage, normalised: unread arguments are
// cleared, arg0 is CURRENT, operations outside the set pass CURRENT through.
struct Half
{
    DWORD op;
    std::array<DWORD, 3> args;
};

Half normalise(DWORD op, DWORD arg1, DWORD arg2)
{
    Half h = {op, {D3DTA_CURRENT, arg1 & 0x3F, arg2 & 0x3F}};
    // DISABLE turns into SELECTARG1 of CURRENT, which is why makePixelKey calls
    // normalise(D3DTOP_DISABLE, 0, 0) whenever it wants a pass-through.
    if (!isSupported(op) || op == D3DTOP_DISABLE)
        h = {D3DTOP_SELECTARG1, {0, D3DTA_CURRENT, 0}};
    // Uses h.op rather than op, since the operation may just have been replaced. SELECTARG1 gives
    // mask 2, so args 0 and 2 are zeroed and stages differing only in arg2 share a key.
    const unsigned read = argumentsRead(h.op);
    for (unsigned i = 0; i < 3; ++i)
        if (!(read & (1u << i)))
            h.args[i] = 0;
    return h;
}

bool readsTexture(const Half& h)
{
    // The select mask strips the complement and alpha-replicate modifiers, so a modified texture
    // argument still counts.
    const unsigned read = argumentsRead(h.op);
    for (unsigned i = 0; i < 3; ++i)
        if ((read & (1u << i)) && (h.args[i] & D3DTA_SELECTMASK) == D3DTA_TEXTURE)
            return true;
    return false;
}
} // namespace

size_t VertexKey::hash() const
{
    return hashWords(words.data(), words.size());
}

size_t PixelKey::hash() const
{
    return hashWords(words.data(), words.size());
}

// Packs flags, material sources and light count into word 0, light types into word 1 (2 bits
// each), coordinate sizes into word 2 (3 bits), the set feeding each stage into word 3 (4 bits)
// and transform counts into word 4 (3 bits). describe reads the same shifts back, so both must
// change together.
VertexKey makeVertexKey(const VertexLayout& layout, const StateView& state)
{
    const DWORD* rs = state.renderStates;
    const bool positionT = layout.positionT;
    const bool positionsOnly = layout.positionsOnly && !positionT;
    const bool normal = layout.normal && !positionsOnly;
    const bool diffuse = layout.diffuse && !positionsOnly;
    const bool specular = layout.specular && !positionsOnly;
    const bool lighting = !positionT && rs[D3DRS_LIGHTING] != 0;

    VertexKey key;
    uint32_t w0 = uint32_t(positionT) | uint32_t(positionsOnly) << 1 | uint32_t(normal) << 2 |
                  uint32_t(diffuse) << 3 | uint32_t(specular) << 4 | uint32_t(lighting) << 5;
    // With lighting off these fields stay zero, so changes to lights or material sources do not
    // produce new keys.
    if (lighting)
    {
        const bool colorVertex = rs[D3DRS_COLORVERTEX] != 0;
        const unsigned count = state.lightCount < kLights ? state.lightCount : kLights;
        w0 |= uint32_t(rs[D3DRS_SPECULARENABLE] != 0) << 6 | uint32_t(rs[D3DRS_LOCALVIEWER] != 0) << 7 |
              uint32_t(rs[D3DRS_NORMALIZENORMALS] != 0) << 8;
        w0 |= materialSource(rs[D3DRS_DIFFUSEMATERIALSOURCE], colorVertex, diffuse, specular) << 9;
        w0 |= materialSource(rs[D3DRS_AMBIENTMATERIALSOURCE], colorVertex, diffuse, specular) << 11;
        w0 |= materialSource(rs[D3DRS_SPECULARMATERIALSOURCE], colorVertex, diffuse, specular) << 13;
        w0 |= materialSource(rs[D3DRS_EMISSIVEMATERIALSOURCE], colorVertex, diffuse, specular) << 15;
        w0 |= uint32_t(count) << 17;
        for (unsigned i = 0; i < count; ++i)
        {
            const DWORD type = state.lightTypes[i];
            // Any other type becomes directional, which keeps the value within two bits. A point
            // light followed by a directional one packs as 1 | 3 << 2 = 13.
            const uint32_t t = type == D3DLIGHT_POINT || type == D3DLIGHT_SPOT
                                   ? uint32_t(type)
                                   : uint32_t(LightType::Directional);
            key.words[1] |= t << (2 * i);
        }
    }
    key.words[0] = w0;
    for (unsigned i = 0; i < 8; ++i)
    {
        const unsigned dims = positionsOnly ? 0 : (layout.texCoordDims[i] > 4 ? 4 : layout.texCoordDims[i]);
        key.words[2] |= uint32_t(dims) << (3 * i);
    }
    for (unsigned stage = 0; stage < kStages; ++stage)
    {
        const DWORD* ts = state.stageStates[stage];
        const unsigned index = ts[D3DTSS_TEXCOORDINDEX] & 7;
        // Reads word 2, so the loop over coordinate sizes has to run first.
        const bool present = bits(key.words[2], 3 * index, 3) != 0;
        const DWORD count = ts[D3DTSS_TEXTURETRANSFORMFLAGS] & 0xFF;
        const unsigned transform = present && !positionT && count <= 4 ? unsigned(count) : 0;
        // The 8 marks a stage as fed, which tells set 0 (value 8) apart from no coordinates (value
        // 0).
        key.words[3] |= uint32_t(present ? 8 | index : 0) << (4 * stage);
        key.words[4] |= uint32_t(transform) << (3 * stage);
    }
    return key;
}

PixelKey makePixelKey(const StateView& state)
{
    PixelKey key;
    unsigned count = 0;
    bool bumpedNext = false;
    for (unsigned stage = 0; stage < kStages; ++stage)
    {
        const DWORD* ts = state.stageStates[stage];
        if (ts[D3DTSS_COLOROP] == D3DTOP_DISABLE)
            break;
        Half color = normalise(ts[D3DTSS_COLOROP], ts[D3DTSS_COLORARG1], ts[D3DTSS_COLORARG2]);
        Half alpha = normalise(ts[D3DTSS_ALPHAOP], ts[D3DTSS_ALPHAARG1], ts[D3DTSS_ALPHAARG2]);
        // The bump operation counts only in the colour half; in the alpha half it passes CURRENT
        // through.
        if (alpha.op == D3DTOP_BUMPENVMAP)
            alpha = normalise(D3DTOP_DISABLE, 0, 0);
        const int kind = state.textureKinds[stage];
        // A stage that reads a texture it does not have passes CURRENT through.
        if (kind < 0 && readsTexture(color))
            color = normalise(D3DTOP_DISABLE, 0, 0);
        if (kind < 0 && readsTexture(alpha))
            alpha = normalise(D3DTOP_DISABLE, 0, 0);
        // BUMPENVMAP reports no arguments read, so readsTexture misses it and the missing texture
        // needs its own check.
        const bool bump = color.op == D3DTOP_BUMPENVMAP && kind >= 0;
        if (color.op == D3DTOP_BUMPENVMAP && !bump)
            color = normalise(D3DTOP_DISABLE, 0, 0);
        const bool samples = bump || readsTexture(color) || readsTexture(alpha);
        unsigned divide = 0;
        const DWORD flags = ts[D3DTSS_TEXTURETRANSFORMFLAGS];
        if (samples && (flags & D3DTTFF_PROJECTED) && kind != 1 /* cube */)
        {
            // The low byte is the component count: COUNT3 with PROJECTED is 259, so n is 3 and the
            // third component divides. Outside 2 to 4, a vertex program divides by the fourth and
            // fixed-function vertices do not divide.
            const unsigned n = unsigned(flags & 0xFF);
            if (state.vertexShader)
                divide = n >= 2 && n <= 4 ? n : 4;
            else
                divide = n >= 2 && n <= 4 ? n : 0;
        }
        uint32_t& w = key.words[1 + 3 * stage];
        // Sampling implies kind >= 0 here, so kind + 1 leaves 0 free for "samples nothing"; two
        // bits limit kind to 2. MODULATE (4) with alpha SELECTARG1 (2) and kind 0 gives 4 | 64 |
        // 1024 = 1092.
        w = uint32_t(color.op) | uint32_t(alpha.op) << 5 | uint32_t(samples ? kind + 1 : 0) << 10 |
            uint32_t(divide) << 12 | uint32_t(bumpedNext && samples) << 15;
        key.words[2 + 3 * stage] = color.args[0] | color.args[1] << 8 | color.args[2] << 16;
        key.words[3 + 3 * stage] = alpha.args[0] | alpha.args[1] << 8 | alpha.args[2] << 16;
        // Updated only after the word is packed, because the flag there describes the previous
        // stage.
        bumpedNext = bump;
        ++count;
    }
    key.words[0] = uint32_t(count) | uint32_t(state.renderStates[D3DRS_SPECULARENABLE] != 0) << 4;
    return key;
}

VertexDesc describe(const VertexKey& key)
{
    VertexDesc d;
    const uint32_t w0 = key.words[0];
    d.positionT = bits(w0, 0, 1) != 0;
    d.positionsOnly = bits(w0, 1, 1) != 0;
    d.normal = bits(w0, 2, 1) != 0;
    d.diffuse = bits(w0, 3, 1) != 0;
    d.specular = bits(w0, 4, 1) != 0;
    d.lighting = bits(w0, 5, 1) != 0;
    d.specularEnable = bits(w0, 6, 1) != 0;
    d.localViewer = bits(w0, 7, 1) != 0;
    d.normalizeNormals = bits(w0, 8, 1) != 0;
    d.diffuseSource = MaterialSource(bits(w0, 9, 2));
    d.ambientSource = MaterialSource(bits(w0, 11, 2));
    d.specularSource = MaterialSource(bits(w0, 13, 2));
    d.emissiveSource = MaterialSource(bits(w0, 15, 2));
    d.lightCount = bits(w0, 17, 4);
    // Entries past lightCount decode to 0, which is no LightType value, so readers must stop at
    // lightCount.
    for (unsigned i = 0; i < kLights; ++i)
        d.lightTypes[i] = LightType(bits(key.words[1], 2 * i, 2));
    for (unsigned i = 0; i < 8; ++i)
        d.texCoordDims[i] = bits(key.words[2], 3 * i, 3);
    for (unsigned i = 0; i < kStages; ++i)
    {
        d.texCoordFed[i] = bits(key.words[3], 4 * i + 3, 1) != 0;
        d.texCoordIndex[i] = bits(key.words[3], 4 * i, 3);
        d.transformCount[i] = bits(key.words[4], 3 * i, 3);
    }
    return d;
}

PixelDesc describe(const PixelKey& key)
{
    PixelDesc d;
    d.stageCount = bits(key.words[0], 0, 4);
    d.specularEnable = bits(key.words[0], 4, 1) != 0;
    for (unsigned i = 0; i < kStages; ++i)
    {
        StageDesc& s = d.stages[i];
        const uint32_t w = key.words[1 + 3 * i];
        const uint32_t c = key.words[2 + 3 * i];
        const uint32_t a = key.words[3 + 3 * i];
        // Stages past the count have all-zero words, and 0 is not a D3DTOP operation, so they are
        // reported as DISABLE. Their texture kind decodes to 0 - 1 = -1, meaning none.
        const bool on = i < d.stageCount;
        s.colorOp = on ? bits(w, 0, 5) : DWORD(D3DTOP_DISABLE);
        s.alphaOp = on ? bits(w, 5, 5) : DWORD(D3DTOP_DISABLE);
        s.textureKind = int(bits(w, 10, 2)) - 1;
        s.projectDivide = bits(w, 12, 3);
        s.bumped = bits(w, 15, 1) != 0;
        s.colorArgs = {bits(c, 0, 8), bits(c, 8, 8), bits(c, 16, 8)};
        s.alphaArgs = {bits(a, 0, 8), bits(a, 8, 8), bits(a, 16, 8)};
    }
    return d;
}
} // namespace Ffp
} // namespace D3D9Impl
