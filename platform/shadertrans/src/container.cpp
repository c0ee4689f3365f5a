// HLSL container: a program record as 32-bit little-endian words.
//
// Header (5 words): magic "LFSH", revision, total size in words, D3D version
// token, stage. Then tagged sections, each `tag, byteLength, payload` with the
// payload zero-padded to a whole word. Sections are written in a fixed order so
// equal programs give equal containers; a reader skips tags it does not know,
// refuses a known one that comes twice and what is past the bounds of
// shadertrans.h (containerMax*).
#include "shadertrans/shadertrans.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace ShaderTrans
{
namespace
{

// Packs the first character into the low byte, so a tag stored little-endian reads as its letters
// in the byte stream: "GLSL" gives 0x4C534C47, bytes 47 4C 53 4C. The step through uint8_t keeps a
// negative char from sign-extending over the other three.
constexpr uint32_t fourcc(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

constexpr uint32_t tagGlsl = fourcc('G', 'L', 'S', 'L');
constexpr uint32_t tagRegisters = fourcc('R', 'E', 'G', 'S');
constexpr uint32_t tagInputs = fourcc('I', 'N', 'P', 'T');
constexpr uint32_t tagSamplers = fourcc('S', 'A', 'M', 'P');
constexpr uint32_t tagVaryings = fourcc('V', 'A', 'R', 'Y');
constexpr uint32_t tagConstants = fourcc('C', 'T', 'A', 'B');
constexpr size_t headerWords = 5;

class Writer
{
public:
    std::vector<uint32_t> words;

    void word(uint32_t w) { words.push_back(w); }
    // Appends n bytes rounded up to whole words. resize zeroes the new words before the copy, so
    // the padding is deterministic: 5 bytes take 2 words and leave 3 zero bytes. With n of 0
    // nothing is added, and &words[at] would index past the end, hence the test.
    void bytes(const void* data, size_t n)
    {
        size_t at = words.size();
        words.resize(at + (n + 3) / 4, 0u);
        if (n)
            std::memcpy(&words[at], data, n);
    }
    // Starts a section; returns the index of its length word.
    size_t begin(uint32_t tag)
    {
        word(tag);
        word(0);
        return words.size() - 1;
    }
    // Stores an exact byte length for a payload that need not fill its last word, so the reader
    // can tell text from padding.
    void end(size_t lengthAt, size_t byteLength) { words[lengthAt] = uint32_t(byteLength); }
    // For payloads made of whole words. Two varyings write a count and two slots, so the size has
    // grown to lengthAt + 4 and the length is (4 - 1) * 4 = 12 bytes.
    void endWords(size_t lengthAt) { words[lengthAt] = uint32_t((words.size() - lengthAt - 1) * 4); }
};

// Bounds-checked reader over one section's payload.
class Reader
{
public:
    Reader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    // Copies with memcpy because the payload comes from a plain byte pointer that may not be
    // aligned for uint32_t. A failed read leaves the position and w as they were.
    bool word(uint32_t& w)
    {
        if (m_at + 4 > m_n)
            return false;
        std::memcpy(&w, m_p + m_at, 4);
        m_at += 4;
        return true;
    }
    bool text(size_t n, std::string& s)
    {
        // Compares with what is left instead of adding n to the position, so a huge n cannot wrap
        // around. This relies on m_at never passing m_n.
        if (n > m_n - m_at)
            return false;
        s.assign(reinterpret_cast<const char*>(m_p + m_at), n);
        // Skips the zero padding too, so the next word starts where the writer put it. At the end
        // of a payload whose length is not a multiple of 4 this can overshoot: 5 bytes of 5 move
        // to 8, which the clamp brings back to 5.
        m_at += (n + 3) & ~size_t(3);
        if (m_at > m_n)
            m_at = m_n;
        return true;
    }

private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_at = 0;
};

// Lines as the text form counts them: a last line without its newline counts.
size_t glslLines(const char* text, size_t bytes)
{
    const size_t newlines = size_t(std::count(text, text + bytes, '\n'));
    return bytes && text[bytes - 1] != '\n' ? newlines + 1 : newlines;
}

// The field order here and in the other section readers must match makeContainer. The count is
// checked before the loop, which bounds how much a container can make it allocate. Records read
// before a failure stay in out.
bool readInputs(Reader& r, Program& out)
{
    uint32_t n;
    if (!r.word(n) || n > containerMaxInputs)
        return false;
    for (uint32_t i = 0; i < n; ++i)
    {
        VertexInput in;
        uint32_t isInt;
        if (!r.word(in.usage) || !r.word(in.usageIndex) || !r.word(in.location) || !r.word(isInt))
            return false;
        in.isInteger = isInt != 0;
        out.inputs.push_back(in);
    }
    return true;
}

bool readSamplers(Reader& r, Program& out)
{
    uint32_t n;
    if (!r.word(n) || n > containerMaxSamplers)
        return false;
    for (uint32_t i = 0; i < n; ++i)
    {
        Sampler s;
        uint32_t kind;
        // The range test comes before the cast below, so a number above Volume never becomes a
        // SamplerKind.
        if (!r.word(s.reg) || !r.word(kind) || kind > uint32_t(SamplerKind::Volume))
            return false;
        s.kind = SamplerKind(kind);
        out.samplers.push_back(s);
    }
    return true;
}

bool readVaryings(Reader& r, Program& out)
{
    uint32_t n;
    if (!r.word(n) || n > VaryingCount)
        return false;
    for (uint32_t i = 0; i < n; ++i)
    {
        uint32_t slot;
        // Both the count and each slot are limited by VaryingCount; a slot equal to it is already
        // out of range.
        if (!r.word(slot) || slot >= VaryingCount)
            return false;
        out.varyings.push_back(slot);
    }
    return true;
}

bool readConstants(Reader& r, Program& out)
{
    uint32_t n;
    if (!r.word(n) || n > containerMaxConstants)
        return false;
    for (uint32_t i = 0; i < n; ++i)
    {
        Constant c;
        uint32_t set, cls, type, nameLength;
        // The name comes last because it varies in length. text also steps over its padding, which
        // leaves the reader at the first word of the next constant.
        if (!r.word(set) || !r.word(c.registerIndex) || !r.word(c.registerCount) || !r.word(cls) ||
            !r.word(type) || !r.word(c.rows) || !r.word(c.columns) || !r.word(c.elements) ||
            !r.word(c.bytes) || !r.word(nameLength) || !r.text(nameLength, c.name))
            return false;
        // The three enums travel as plain words and are checked against their highest accepted
        // value before they are cast.
        if (set > uint32_t(RegisterSet::Sampler) || cls > uint32_t(ParameterClass::Struct) ||
            type > uint32_t(ParameterType::SamplerCube))
            return false;
        c.set = RegisterSet(set);
        c.parameterClass = ParameterClass(cls);
        c.type = ParameterType(type);
        out.constants.push_back(c);
    }
    return true;
}

} // namespace

// Lays out the header, then the six sections in fixed order. An empty list still writes its
// section with a count of 0. A change to the fields or their order has to be made in the matching
// reader as well.
std::vector<uint32_t> makeContainer(const Program& program)
{
    Writer w;
    w.word(containerMagic);
    w.word(containerRevision);
    w.word(0); // total size, filled in at the end
    w.word(program.version);
    w.word(uint32_t(program.stage));

    size_t at = w.begin(tagGlsl);
    w.bytes(program.glsl.data(), program.glsl.size());
    // The GLSL length is its exact byte count, since parseContainer uses it as the string length;
    // endWords would take the padding into the text.
    w.end(at, program.glsl.size());

    at = w.begin(tagRegisters);
    w.word(program.floatRegisters);
    w.word(program.intRegisters);
    w.word(program.boolRegisters);
    w.endWords(at);

    at = w.begin(tagInputs);
    w.word(uint32_t(program.inputs.size()));
    for (const VertexInput& in : program.inputs)
    {
        w.word(in.usage);
        w.word(in.usageIndex);
        w.word(in.location);
        w.word(in.isInteger ? 1u : 0u);
    }
    w.endWords(at);

    at = w.begin(tagSamplers);
    w.word(uint32_t(program.samplers.size()));
    for (const Sampler& s : program.samplers)
    {
        w.word(s.reg);
        w.word(uint32_t(s.kind));
    }
    w.endWords(at);

    at = w.begin(tagVaryings);
    w.word(uint32_t(program.varyings.size()));
    for (uint32_t v : program.varyings)
        w.word(v);
    w.endWords(at);

    at = w.begin(tagConstants);
    w.word(uint32_t(program.constants.size()));
    for (const Constant& c : program.constants)
    {
        w.word(uint32_t(c.set));
        w.word(c.registerIndex);
        w.word(c.registerCount);
        w.word(uint32_t(c.parameterClass));
        w.word(uint32_t(c.type));
        w.word(c.rows);
        w.word(c.columns);
        w.word(c.elements);
        w.word(c.bytes);
        w.word(uint32_t(c.name.size()));
        w.bytes(c.name.data(), c.name.size());
    }
    w.endWords(at);

    // Word 2 is the total in words, header included, and can only be known after the last section.
    w.words[2] = uint32_t(w.words.size());
    return w.words;
}

// Checks the header, then walks the tagged sections up to the size the header states. maxBytes is
// only an upper limit on what may be read, so bytes after the container are ignored. On failure
// error is set and out may be partly filled, so use it only when the result is true.
bool parseContainer(const void* data, size_t maxBytes, Program& out, std::string& error)
{
    out = Program();
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (!data || maxBytes < headerWords * 4)
    {
        error = "shader container too short";
        return false;
    }
    uint32_t head[headerWords];
    std::memcpy(head, p, sizeof head);
    if (head[0] != containerMagic)
    {
        error = "not a shader container";
        return false;
    }
    if (head[1] != containerRevision)
    {
        error = "unsupported shader container revision " + std::to_string(head[1]);
        return false;
    }
    // Dividing maxBytes avoids multiplying an unchecked size: 103 bytes hold at most 25 words. The
    // lower limit keeps the total from ending inside the header.
    if (head[2] < headerWords || head[2] > maxBytes / 4)
    {
        error = "shader container size out of range";
        return false;
    }
    // A Direct3D 9 pixel shader version has 0xFFFF in its upper half, as in 0xFFFF0300 for ps_3_0.
    // That test and the stored stage must agree, both ways.
    if (head[4] > uint32_t(Stage::Pixel) || !isVersionToken(head[3]) ||
        ((head[3] >> 16) == 0xFFFFu) != (head[4] == uint32_t(Stage::Pixel)))
    {
        error = "shader container stage does not match its version";
        return false;
    }
    out.version = head[3];
    out.stage = Stage(head[4]);

    const size_t total = size_t(head[2]) * 4;
    size_t at = headerWords * 4;
    bool haveGlsl = false;
    uint32_t seen = 0; // bit i: known[i] was read
    while (at < total)
    {
        uint32_t tag, length;
        // A section needs 8 bytes for its tag and length. The loop condition keeps at below total,
        // so the subtraction cannot wrap.
        if (total - at < 8)
        {
            error = "truncated shader container section";
            return false;
        }
        std::memcpy(&tag, p + at, 4);
        std::memcpy(&length, p + at + 4, 4);
        at += 8;
        if (length > total - at)
        {
            error = "shader container section overruns the container";
            return false;
        }
        // The writer writes each section once; a second one would add to
        // the counts the first was checked against.
        const uint32_t known[] = {tagGlsl, tagRegisters, tagInputs, tagSamplers, tagVaryings, tagConstants};
        // An unknown tag gives an index equal to the size of known. It then sets no bit in seen,
        // matches no branch below and is skipped with ok still true.
        const size_t index = size_t(std::find(std::begin(known), std::end(known), tag) - std::begin(known));
        if (index < std::size(known))
        {
            if (seen & (1u << index))
            {
                error = "shader container repeats a section";
                return false;
            }
            seen |= 1u << index;
        }
        Reader r(p + at, length);
        bool ok = true;
        if (tag == tagGlsl)
        {
            const char* glsl = reinterpret_cast<const char*>(p + at);
            // The byte limit is tested first, so the line count never scans more than
            // containerMaxGlslBytes, and both limits are tested before the text is copied.
            if (length > containerMaxGlslBytes)
            {
                error = "shader container GLSL of " + std::to_string(length) + " bytes (at most " +
                        std::to_string(containerMaxGlslBytes) + ")";
                return false;
            }
            const size_t lines = glslLines(glsl, length);
            if (lines > containerMaxGlslLines)
            {
                error = "shader container GLSL of " + std::to_string(lines) + " lines (at most " +
                        std::to_string(containerMaxGlslLines) + ")";
                return false;
            }
            ok = r.text(length, out.glsl);
            haveGlsl = true;
        }
        else if (tag == tagRegisters)
            ok = r.word(out.floatRegisters) && r.word(out.intRegisters) && r.word(out.boolRegisters);
        else if (tag == tagInputs)
            ok = readInputs(r, out);
        else if (tag == tagSamplers)
            ok = readSamplers(r, out);
        else if (tag == tagVaryings)
            ok = readVaryings(r, out);
        else if (tag == tagConstants)
            ok = readConstants(r, out);
        if (!ok)
        {
            error = "malformed shader container section";
            return false;
        }
        // Steps over the padding as well. total and at are both multiples of 4, so a length that
        // fits still fits when rounded up, and at cannot pass total.
        at += (size_t(length) + 3) & ~size_t(3);
    }
    // GLSL is the one required section; when another is absent, out keeps the defaults that
    // Program() gave it.
    if (!haveGlsl)
    {
        error = "shader container holds no GLSL";
        return false;
    }
    return true;
}

} // namespace ShaderTrans
