// Entry points: recognise the input kind and hand it to its translator.
#include "shadertrans/shadertrans.h"

#include "bytecode_translator.h"
#include "tokens.h"

#include <cstring>

namespace ShaderTrans
{

// The high half must be 0xFFFE or 0xFFFF and the major version 1 to 3: 0xFFFE0300 passes,
// 0xFFFE0400 does not.
bool isVersionToken(uint32_t word)
{
    uint32_t kind = word >> 16;
    return (kind == 0xFFFEu || kind == 0xFFFFu) && majorVersion(word) >= 1 && majorVersion(word) <= 3;
}

size_t instructionWords(uint32_t version, const uint32_t* p, size_t avail)
{
    if (avail == 0)
        return 0;
    uint32_t token = p[0];
    size_t n;
    // Tested before the version, since a comment's length is in its own token under every model;
    // the model 1 scan below would stop at the first data word with bit 31 clear.
    if ((token & 0xFFFF) == commentOpcode)
        n = 1 + ((token >> 16) & 0x7FFF);
    else if (majorVersion(version) >= 2)
        n = 1 + ((token >> 24) & 0x0F);
    else if ((token & 0xFFFF) == 0x51) // def: destination and four literal words
        n = 6;
    else
    {
        // Model 1 tokens carry no length, so operands are taken until a word with bit 31 clear,
        // which starts the next instruction or ends the stream.
        n = 1;
        while (n < avail && (p[n] & 0x80000000u))
            ++n;
    }
    // `n` is at least 1, so 0 can only mean an overrun and a caller adding `n` moves forward.
    return n <= avail ? n : 0;
}

size_t tokenStreamWords(const uint32_t* p, size_t maxWords)
{
    if (maxWords < 2 || !isVersionToken(p[0]))
        return 0;
    size_t at = 1;
    while (at < maxWords)
    {
        // Must come before instructionWords, which would take the end token for an instruction and
        // walk past it.
        if (p[at] == endToken)
            return at + 1;
        size_t n = instructionWords(p[0], p + at, maxWords - at);
        if (n == 0)
            return 0;
        at += n;
    }
    return 0;
}

size_t programSize(const void* code, size_t maxBytes)
{
    if (!code || maxBytes < 4)
        return 0;
    uint32_t first;
    std::memcpy(&first, code, 4);
    if (first == containerMagic)
    {
        if (maxBytes < 12)
            return 0;
        uint32_t words;
        std::memcpy(&words, static_cast<const uint8_t*>(code) + 8, 4);
        // Word 2 holds the container's length in words. Bounding it by `maxBytes / 4` first keeps
        // the product within `maxBytes`: with 100 bytes, 5 to 25 words are accepted.
        return words >= 5 && words <= maxBytes / 4 ? size_t(words) * 4 : 0;
    }
    return tokenStreamWords(static_cast<const uint32_t*>(code), maxBytes / 4) * 4;
}

bool translate(const void* code, size_t maxBytes, Program& out, std::string& error)
{
    if (!code || maxBytes < 4)
    {
        error = "no shader code";
        return false;
    }
    uint32_t first;
    std::memcpy(&first, code, 4);
    if (first == containerMagic)
        return parseContainer(code, maxBytes, out, error);
    if (!isVersionToken(first))
    {
        error = "unrecognised shader code";
        return false;
    }
    size_t words = tokenStreamWords(static_cast<const uint32_t*>(code), maxBytes / 4);
    if (words == 0)
    {
        error = "malformed or unterminated shader token stream";
        return false;
    }
    return translateBytecode(static_cast<const uint32_t*>(code), words, out, error);
}

} // namespace ShaderTrans
