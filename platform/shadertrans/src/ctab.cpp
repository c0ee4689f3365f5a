/*
 * Turns the constant table embedded in Direct3D 9 bytecode into Constant records, appended to the
 * caller's vector. The table is a header, an array of fixed-size entries, and names and type
 * descriptions that the entries point to by offset. Each read goes through a helper that checks
 * the bounds and reports failure, so a bad entry is dropped and the walk goes on.
 */
#include "ctab.h"

#include <algorithm>
#include <cstring>

namespace ShaderTrans
{
namespace
{

bool read16(const uint8_t* d, size_t n, size_t at, uint32_t& v)
{
    if (at + 2 > n)
        return false;
    uint16_t x;
    std::memcpy(&x, d + at, 2);
    v = x;
    return true;
}

bool read32(const uint8_t* d, size_t n, size_t at, uint32_t& v)
{
    if (at + 4 > n)
        return false;
    std::memcpy(&v, d + at, 4);
    return true;
}

// Past the longest token the preprocessor lets through: no program names a
// constant so. Without a bound, 4,096 entries naming the one 128 KB string
// copied half a gigabyte of names and sorted them.
constexpr size_t kMaxNameBytes = 4096;

bool readName(const uint8_t* d, size_t n, size_t at, std::string& s)
{
    if (at >= n)
        return false;
    // The extra byte leaves room for the terminator: a name of 4096 bytes is accepted, one of 4097
    // is not.
    const void* end = std::memchr(d + at, 0, std::min(n - at, kMaxNameBytes + 1));
    if (!end)
        return false;
    s.assign(reinterpret_cast<const char*>(d + at), static_cast<const uint8_t*>(end) - (d + at));
    return true;
}

} // namespace

void parseConstantTable(const uint8_t* d, size_t n, std::vector<Constant>& out)
{
    // Header: size, creator, version, constant count, constant info offset, flags, target.
    uint32_t count, infoAt;
    if (!read32(d, n, 12, count) || !read32(d, n, 16, infoAt))
        return;
    for (uint32_t i = 0; i < count && i < 4096; ++i)
    {
        // An entry takes 20 bytes: name offset, three 16-bit register fields, 2 bytes not read
        // here, type offset, and 4 more not read.
        size_t e = size_t(infoAt) + size_t(i) * 20;
        uint32_t nameAt, set, index, regCount, typeAt;
        if (!read32(d, n, e, nameAt) || !read16(d, n, e + 4, set) || !read16(d, n, e + 6, index) ||
            !read16(d, n, e + 8, regCount) || !read32(d, n, e + 12, typeAt))
            continue;
        Constant c;
        uint32_t cls, type, rows, cols, elements;
        if (!readName(d, n, nameAt, c.name) || !read16(d, n, typeAt, cls) ||
            !read16(d, n, typeAt + 2, type) || !read16(d, n, typeAt + 4, rows) ||
            !read16(d, n, typeAt + 6, cols) || !read16(d, n, typeAt + 8, elements))
            continue;
        if (set > uint32_t(RegisterSet::Sampler) || cls > uint32_t(ParameterClass::Struct) ||
            type > uint32_t(ParameterType::SamplerCube))
            continue;
        c.set = RegisterSet(set);
        c.registerIndex = index;
        c.registerCount = regCount;
        c.parameterClass = ParameterClass(cls);
        c.type = ParameterType(type);
        c.rows = rows;
        c.columns = cols;
        c.elements = elements ? elements : 1;
        // A 4x4 matrix with an element count of 0 counts as one element and gives 4 * 4 * 1 * 4 =
        // 64 bytes.
        c.bytes = c.parameterClass == ParameterClass::Object ? 4 : rows * cols * c.elements * 4;
        out.push_back(c);
    }
    // Sorts the whole vector, including what the caller already had in it; equal names keep their
    // order.
    std::stable_sort(out.begin(), out.end(),
                     [](const Constant& a, const Constant& b) { return a.name < b.name; });
}

} // namespace ShaderTrans
