// The binary-operation maker: the value of a particle is its first operand's
// value, its second operand's, their product, their sum or their difference,
// the two operands being makers of the same value type (any kind of maker,
// further binary operations included).
//
// Ownership: the maker owns both operands exclusively; it deletes them (first,
// then second) with itself and before a read replaces them, and clone copies
// them deeply. A read refuses a stream that names one object for both
// operands or for an operand of an enclosing maker (the owning pointer read).
//
// Evaluation order: FirstOperand and SecondOperand forward whole calls (a fill
// may then hand back the operand's own storage). The other operators ask the
// second operand first for single values, and for fills ask the first operand
// then the second, in pieces of at most 1024 packed values kept in the
// maker's own scratch (allocated on its first such fill and kept; never on
// the stack, since operands nest), and combine them into the caller's
// destination. One maker is filled by one thread at a time.
//
// Missing operands (a maker not yet read, or read with a null operand): single
// values and bounds give T(), fills write nothing, notices only count, clone
// copies what is there, serial writes and reads back what is there.
//
// An operator outside 0..4 (only from a file): single values and bounds give
// T() and ask nothing; fills still ask the operands for every piece and write
// nothing.
//
// Bookkeeping: size and capacity mirror the owner's particle count and
// capacity as last told; no value depends on them. size never goes below 0.
//
// Serial: version byte (1 written, 0 and 1 read alike), op as int32, the two
// operands as owning polymorphic pointers, size, capacity. There is no
// maker-base record, so numCycles reads back as its default 1.0.
#pragma once

#include "fxlib/ps_attrib_maker.h"
#include "fxlib/ps_plane_basis.h"
#include "util/rgba.h"
#include "util/stream.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

namespace FXLIB
{
// The operator of a binary operation of any value type.
enum TBinOpOperator : int32_t
{
    FirstOperand = 0,
    SecondOperand = 1,
    Product = 2,
    Sum = 3,
    Difference = 4,
    NumBinOpOperators = 5
};

// ---- What the operators mean for each value type ----------------------------

// Per channel min(a + b, 255) and max(a - b, 0), alpha included.
Util::CRGBA addColorSaturated(Util::CRGBA a, Util::CRGBA b);
Util::CRGBA subtractColorSaturated(Util::CRGBA a, Util::CRGBA b);

// B's axes, given in A's frame (A.X, A.Y, A.X x A.Y), expressed in world
// coordinates: out.X = B.X.x A.X + B.X.y A.Y + B.X.z N and the same for Y.
// Each component is summed in double and stored as float.
CPlaneBasis& composePlaneBases(CPlaneBasis& out, const CPlaneBasis& a, const CPlaneBasis& b);

// The fill combining steps: values first[i] op second[i] for i < count, each
// written `repeat` times at consecutive strides from dest (value i starts at
// dest + repeat * i * stride). The sources are packed. An operator other than
// Product, Sum and Difference writes nothing.
void combineFloats(void* dest, const float* first, const float* second, uint32_t count, uint32_t stride,
                   int32_t op);
void combineFloats4(void* dest, const float* first, const float* second, uint32_t count, uint32_t stride,
                    int32_t op);
void combineFloatsN(void* dest, const float* first, const float* second, uint32_t count, uint32_t stride,
                    uint32_t numCopies, int32_t op);
// Colours through the colour-array operations (Product: (a b) >> 8 per channel,
// unlike the single-value (a + 1) b >> 8).
void combineColors(void* dest, const Util::CRGBA* first, const Util::CRGBA* second, uint32_t count,
                   uint32_t stride, int32_t op);
void combineColors4(void* dest, const Util::CRGBA* first, const Util::CRGBA* second, uint32_t count,
                    uint32_t stride, int32_t op);
void combineColorsN(void* dest, const Util::CRGBA* first, const Util::CRGBA* second, uint32_t count,
                    uint32_t stride, uint32_t numCopies, int32_t op);
// Plane bases: Product composes, Sum and Difference write the zero basis.
void combinePlaneBases(void* dest, const CPlaneBasis* first, const CPlaneBasis* second, uint32_t count,
                       uint32_t stride, int32_t op);
void combinePlaneBases4(void* dest, const CPlaneBasis* first, const CPlaneBasis* second, uint32_t count,
                        uint32_t stride, int32_t op);
void combinePlaneBasesN(void* dest, const CPlaneBasis* first, const CPlaneBasis* second, uint32_t count,
                        uint32_t stride, uint32_t numCopies, int32_t op);
// Integers: 32-bit wrapping product, sum and difference; the unsigned
// difference stops at 0.
void combineInts(void* dest, const int32_t* first, const int32_t* second, uint32_t count, uint32_t stride,
                 uint32_t repeat, int32_t op);
void combineUInts(void* dest, const uint32_t* first, const uint32_t* second, uint32_t count, uint32_t stride,
                  uint32_t repeat, int32_t op);

// Per value type: the three arithmetic operators on single values (product,
// sum, difference), the fill combination and, where hasBounds, the bounds of
// Product, Sum and Difference from the operands' bounds.
template <class T> struct CBinOpRules;

// The single value first op second through the value type's rules; false, out
// untouched, when op is not Product, Sum or Difference.
template <class T> bool combineBinOp(int32_t op, const T& a, const T& b, T& out)
{
    switch (op)
    {
    case Product:
        out = CBinOpRules<T>::product(a, b);
        return true;
    case Sum:
        out = CBinOpRules<T>::sum(a, b);
        return true;
    case Difference:
        out = CBinOpRules<T>::difference(a, b);
        return true;
    default:
        return false;
    }
}

// The fill combination of the value types whose combining step comes in a
// one-copy, a four-copy and an N-copy form: picks the form for `repeat`.
template <class T>
void fillByRepeat(void* dest, const T* a, const T* b, uint32_t n, uint32_t stride, uint32_t repeat,
                  int32_t op, void (*one)(void*, const T*, const T*, uint32_t, uint32_t, int32_t),
                  void (*four)(void*, const T*, const T*, uint32_t, uint32_t, int32_t),
                  void (*many)(void*, const T*, const T*, uint32_t, uint32_t, uint32_t, int32_t))
{
    if (repeat == 1)
        one(dest, a, b, n, stride, op);
    else if (repeat == 4)
        four(dest, a, b, n, stride, op);
    else
        many(dest, a, b, n, stride, repeat, op);
}

template <> struct CBinOpRules<float>
{
    static float product(float a, float b) { return a * b; }
    static float sum(float a, float b) { return a + b; }
    static float difference(float a, float b) { return a - b; }
    static void fill(void* dest, const float* a, const float* b, uint32_t n, uint32_t stride, uint32_t repeat,
                     int32_t op)
    {
        fillByRepeat(dest, a, b, n, stride, repeat, op, combineFloats, combineFloats4, combineFloatsN);
    }
    // Interval arithmetic on [min1, max1] and [min2, max2].
    static float bound(int32_t op, bool wantMax, float min1, float max1, float min2, float max2)
    {
        switch (op)
        {
        case Product:
        {
            const float p[4] = {min1 * min2, min1 * max2, max1 * min2, max1 * max2};
            return wantMax ? *std::max_element(p, p + 4) : *std::min_element(p, p + 4);
        }
        case Sum:
            return wantMax ? max1 + max2 : min1 + min2;
        case Difference:
            return wantMax ? max1 - min2 : min1 - max2;
        default:
            return 0.f;
        }
    }
    static constexpr bool hasBounds = true;
};

// 32-bit wrapping arithmetic.
template <> struct CBinOpRules<int32_t>
{
    static int32_t wrap(uint32_t v) { return static_cast<int32_t>(v); }
    static int32_t product(int32_t a, int32_t b) { return wrap(uint32_t(a) * uint32_t(b)); }
    static int32_t sum(int32_t a, int32_t b) { return wrap(uint32_t(a) + uint32_t(b)); }
    static int32_t difference(int32_t a, int32_t b) { return wrap(uint32_t(a) - uint32_t(b)); }
    static void fill(void* dest, const int32_t* a, const int32_t* b, uint32_t n, uint32_t stride,
                     uint32_t repeat, int32_t op)
    {
        combineInts(dest, a, b, n, stride, repeat, op);
    }
    static int32_t bound(int32_t op, bool wantMax, int32_t min1, int32_t max1, int32_t min2, int32_t max2)
    {
        switch (op)
        {
        case Product:
        {
            const int32_t p[4] = {product(max1, max2), product(max1, min2), product(min1, max2),
                                  product(min1, min2)};
            return wantMax ? *std::max_element(p, p + 4) : *std::min_element(p, p + 4);
        }
        case Sum:
            return sum(wantMax ? max1 : min1, wantMax ? max2 : min2);
        case Difference:
            return difference(wantMax ? max1 : min1, wantMax ? min2 : max2);
        default:
            return 0;
        }
    }
    static constexpr bool hasBounds = true;
};

// Wrapping product and sum; the difference stops at 0.
template <> struct CBinOpRules<uint32_t>
{
    static uint32_t product(uint32_t a, uint32_t b) { return a * b; }
    static uint32_t sum(uint32_t a, uint32_t b) { return a + b; }
    static uint32_t difference(uint32_t a, uint32_t b) { return a >= b ? a - b : 0u; }
    static void fill(void* dest, const uint32_t* a, const uint32_t* b, uint32_t n, uint32_t stride,
                     uint32_t repeat, int32_t op)
    {
        combineUInts(dest, a, b, n, stride, repeat, op);
    }
    static uint32_t bound(int32_t op, bool wantMax, uint32_t min1, uint32_t max1, uint32_t min2,
                          uint32_t max2)
    {
        switch (op)
        {
        case Product:
            return wantMax ? max1 * max2 : min1 * min2;
        case Sum:
            return wantMax ? max1 + max2 : min1 + min2;
        case Difference:
            return difference(wantMax ? max1 : min1, wantMax ? min2 : max2);
        default:
            return 0;
        }
    }
    static constexpr bool hasBounds = true;
};

// Single values: Product is the colour's own modulate ((a + 1) b >> 8), Sum and
// Difference saturate per channel.
template <> struct CBinOpRules<Util::CRGBA>
{
    static Util::CRGBA product(Util::CRGBA a, Util::CRGBA b)
    {
        Util::CRGBA out{};
        out.modulate(a, b);
        return out;
    }
    static Util::CRGBA sum(Util::CRGBA a, Util::CRGBA b) { return addColorSaturated(a, b); }
    static Util::CRGBA difference(Util::CRGBA a, Util::CRGBA b) { return subtractColorSaturated(a, b); }
    static void fill(void* dest, const Util::CRGBA* a, const Util::CRGBA* b, uint32_t n, uint32_t stride,
                     uint32_t repeat, int32_t op)
    {
        fillByRepeat(dest, a, b, n, stride, repeat, op, combineColors, combineColors4, combineColorsN);
    }
    static constexpr bool hasBounds = false;
};

// Product composes; Sum and Difference give the zero basis.
template <> struct CBinOpRules<CPlaneBasis>
{
    static CPlaneBasis product(const CPlaneBasis& a, const CPlaneBasis& b)
    {
        CPlaneBasis out;
        return composePlaneBases(out, a, b);
    }
    static CPlaneBasis sum(const CPlaneBasis&, const CPlaneBasis&) { return CPlaneBasis(); }
    static CPlaneBasis difference(const CPlaneBasis&, const CPlaneBasis&) { return CPlaneBasis(); }
    static void fill(void* dest, const CPlaneBasis* a, const CPlaneBasis* b, uint32_t n, uint32_t stride,
                     uint32_t repeat, int32_t op)
    {
        fillByRepeat(dest, a, b, n, stride, repeat, op, combinePlaneBases, combinePlaneBases4,
                     combinePlaneBasesN);
    }
    static constexpr bool hasBounds = false;
};

// ---- The template ------------------------------------------------------------

template <class T> class CPSAttribMakerBinOp : public CPSAttribMaker<T>
{
public:
    // Values per piece of a fill.
    static constexpr uint32_t PieceSize = 1024;

    CPSAttribMakerBinOp() : CPSAttribMaker<T>(1.f, true) {}
    // Deep copy: the operands are cloned, first then second; a failure leaves
    // nothing behind.
    CPSAttribMakerBinOp(const CPSAttribMakerBinOp& other)
        : CPSAttribMaker<T>(other), m_op(other.m_op), m_size(other.m_size), m_capacity(other.m_capacity)
    {
        std::unique_ptr<CPSAttribMaker<T>> first(other.m_operands[0] ? other.m_operands[0]->clone()
                                                                     : nullptr);
        std::unique_ptr<CPSAttribMaker<T>> second(other.m_operands[1] ? other.m_operands[1]->clone()
                                                                      : nullptr);
        m_operands[0] = first.release();
        m_operands[1] = second.release();
    }
    CPSAttribMakerBinOp& operator=(const CPSAttribMakerBinOp&) = delete;
    ~CPSAttribMakerBinOp() override { deleteOperands(); }

    int32_t getOperator() const { return m_op; }
    void setOperator(int32_t op) { m_op = op; }
    // Takes ownership of both (either may be null), deleting the operands held
    // before. The two must be distinct objects.
    void setOperands(CPSAttribMaker<T>* first, CPSAttribMaker<T>* second)
    {
        assert(!first || first != second);
        deleteOperands();
        m_operands[0] = first;
        m_operands[1] = second;
    }
    CPSAttribMaker<T>* getFirstOperand() const { return m_operands[0]; }
    CPSAttribMaker<T>* getSecondOperand() const { return m_operands[1]; }
    uint32_t getSize() const { return m_size; }
    uint32_t getCapacity() const { return m_capacity; }

    void serial(Util::IMStream& f) override
    {
        if (f.isReading())
            deleteOperands();
        f.serialVersion(1);
        f.serial(m_op);
        f.serialOwnedPtr(m_operands[0]);
        f.serialOwnedPtr(m_operands[1]);
        f.serial(m_size);
        f.serial(m_capacity);
    }

    T valueForNewParticle(const CPSNewParticleInfo& info) const override
    {
        return single([&](const CPSAttribMaker<T>& m) { return m.valueForNewParticle(info); });
    }
    T valueForParticle(CPSLocated* located, uint32_t index) const override
    {
        return single([&](const CPSAttribMaker<T>& m) { return m.valueForParticle(located, index); });
    }

    void* fillValues(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride, uint32_t count,
                     bool allowNoCopy, uint32_t srcStep, bool forceClamp) const override
    {
        if (const CPSAttribMaker<T>* selected = forwarded())
            return selected->fillValues(located, firstIndex, dest, stride, count, allowNoCopy, srcStep,
                                        forceClamp);
        combinedFill(located, firstIndex, dest, stride, count, 1, srcStep, forceClamp);
        return dest;
    }
    void fillValues4(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride, uint32_t count,
                     uint32_t srcStep) const override
    {
        if (const CPSAttribMaker<T>* selected = forwarded())
            return selected->fillValues4(located, firstIndex, dest, stride, count, srcStep);
        combinedFill(located, firstIndex, dest, stride, count, 4, srcStep, false);
    }
    void fillValuesN(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride, uint32_t count,
                     uint32_t numCopies, uint32_t srcStep) const override
    {
        if (const CPSAttribMaker<T>* selected = forwarded())
            return selected->fillValuesN(located, firstIndex, dest, stride, count, numCopies, srcStep);
        if (numCopies == 0)
            return;
        combinedFill(located, firstIndex, dest, stride, count, numCopies, srcStep, false);
    }

    T getMinValue() const override { return bound(false); }
    T getMaxValue() const override { return bound(true); }

    // Capacity and count are stored first, then passed on.
    void onCapacityChanged(uint32_t capacity, uint32_t count) override
    {
        m_capacity = capacity;
        m_size = count;
        for (CPSAttribMaker<T>* operand : m_operands)
            if (operand && operand->hasParticleState)
                operand->onCapacityChanged(capacity, count);
    }
    void onParticleCreated(const CPSNewParticleInfo& info) override
    {
        for (CPSAttribMaker<T>* operand : m_operands)
            if (operand && operand->hasParticleState)
                operand->onParticleCreated(info);
        if (m_size != m_capacity)
            ++m_size;
    }
    void onParticleDeleted(uint32_t index) override
    {
        for (CPSAttribMaker<T>* operand : m_operands)
            if (operand && operand->hasParticleState)
                operand->onParticleDeleted(index);
        if (m_size != 0)
            --m_size;
    }

protected:
    void deleteOperands()
    {
        delete m_operands[0];
        m_operands[0] = nullptr;
        delete m_operands[1];
        m_operands[1] = nullptr;
    }
    bool hasBothOperands() const { return m_operands[0] && m_operands[1]; }

    int32_t m_op = FirstOperand;
    CPSAttribMaker<T>* m_operands[2] = {nullptr, nullptr};
    uint32_t m_size = 0;
    uint32_t m_capacity = 0;

private:
    // Two pieces of values for combinedFill; not copied by clone.
    mutable std::unique_ptr<unsigned char[]> m_scratch;

    // The operand a whole call goes to (FirstOperand, SecondOperand), when
    // present; null otherwise.
    const CPSAttribMaker<T>* forwarded() const
    {
        if (m_op == FirstOperand || m_op == SecondOperand)
            return m_operands[m_op];
        return nullptr;
    }

    template <class Ask> T single(Ask ask) const
    {
        if (m_op == FirstOperand || m_op == SecondOperand)
            return m_operands[m_op] ? ask(*m_operands[m_op]) : T();
        if (!hasBothOperands() || m_op < 0 || m_op >= NumBinOpOperators)
            return T();
        const T second = ask(*m_operands[1]); // the second operand draws first
        const T first = ask(*m_operands[0]);
        T result{};
        combineBinOp(m_op, first, second, result);
        return result;
    }

    T bound(bool wantMax) const
    {
        if constexpr (CBinOpRules<T>::hasBounds)
        {
            if (m_op == FirstOperand || m_op == SecondOperand)
            {
                const CPSAttribMaker<T>* operand = m_operands[m_op];
                return operand ? (wantMax ? operand->getMaxValue() : operand->getMinValue()) : T();
            }
            if (!hasBothOperands() || m_op < 0 || m_op >= NumBinOpOperators)
                return T();
            return CBinOpRules<T>::bound(m_op, wantMax, m_operands[0]->getMinValue(),
                                         m_operands[0]->getMaxValue(), m_operands[1]->getMinValue(),
                                         m_operands[1]->getMaxValue());
        }
        else
            return CPSAttribMaker<T>::getMinValue();
    }

    // Product, Sum, Difference and unknown operators: both operands fill
    // packed pieces, which are combined into dest, each value `repeat` times.
    void combinedFill(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride, uint32_t count,
                      uint32_t repeat, uint32_t srcStep, bool forceClamp) const
    {
        if (count == 0 || !hasBothOperands())
            return;
        // Raw storage: the operands fill it, so nothing is constructed (the
        // value types are trivially copyable).
        static_assert(std::is_trivially_copyable<T>::value, "maker values are copied as bytes");
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "scratch comes from plain new");
        if (!m_scratch)
            m_scratch.reset(new unsigned char[2 * PieceSize * sizeof(T)]);
        T* firstPiece = reinterpret_cast<T*>(m_scratch.get());
        T* secondPiece = firstPiece + PieceSize;
        uint8_t* out = static_cast<uint8_t*>(dest);
        for (uint32_t done = 0; done < count;)
        {
            const uint32_t n = std::min(count - done, PieceSize);
            const T* a = static_cast<const T*>(m_operands[0]->fillValues(
                located, firstIndex + done, firstPiece, sizeof(T), n, true, srcStep, forceClamp));
            const T* b = static_cast<const T*>(m_operands[1]->fillValues(
                located, firstIndex + done, secondPiece, sizeof(T), n, true, srcStep, forceClamp));
            CBinOpRules<T>::fill(out + static_cast<size_t>(done) * repeat * stride, a, b, n, stride, repeat,
                                 m_op);
            done += n;
        }
    }
};
} // namespace FXLIB
