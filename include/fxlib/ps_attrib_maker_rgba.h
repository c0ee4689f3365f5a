// The colour functor-maker layer: a functor maker over Util::CRGBA whose
// functor F keeps its colours in a colour order (0 as held, 1 red and blue
// exchanged) and offers setColorOrder(uint32_t).
//
// Invariants: the maker's values come out in the functor's current order;
// every serial, reading or writing, first sets order 0 through the maker's own
// virtual slot and leaves the maker in order 0, so stored colours are always in
// order 0. Only composite colour makers pass another order on.
#pragma once

#include "fxlib/ps_attrib_maker_t.h"
#include "util/rgba.h"
#include "util/stream.h"

#include <cstdint>
#include <utility>

namespace FXLIB
{
// Red and blue exchanged (bytes 0 and 2).
inline Util::CRGBA swapRedBlue(Util::CRGBA c)
{
    std::swap(c.R, c.B);
    return c;
}

template <class F> class CPSAttribMakerRGBA : public CPSAttribMakerT<Util::CRGBA, F>
{
public:
    using CPSAttribMakerT<Util::CRGBA, F>::CPSAttribMakerT;

    void serial(Util::IMStream& f) override
    {
        this->setColorOrder(0);
        CPSAttribMakerT<Util::CRGBA, F>::serial(f);
    }
    void setColorOrder(uint32_t order) override { this->m_functor.setColorOrder(order); }
};
} // namespace FXLIB
