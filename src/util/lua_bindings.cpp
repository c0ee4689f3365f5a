/*
 * Exposes colour, vector, matrix and bitmap types to Lua through luabind, along with path, log and
 * hex functions through the state wrapper. registerLuaMath opens luabind, binds the classes and
 * then wraps their operator handlers, in that order; flags in the Lua registry record what is
 * done, so repeating the call on a state is harmless. Script numbers pass through converters and
 * range checks before they are used as channels, mip levels or pixel positions. The CLuaState
 * colour methods at the end read the same flag before they ask luabind for a cast.
 */
#include "util/lua_bindings.h"

#include "lua_internal.h"
#include "util/bitmap.h"
#include "util/log.h"
#include "util/lua_object.h"
#include "util/lua_state.h"
#include "util/matrix3.h"
#include "util/matrix34.h"
#include "util/matrix4.h"
#include "util/path.h"
#include "util/rgba.h"
#include "util/vector.h"
#include "util/vector4.h"

#include <luabind/detail/class_registry.hpp>
#include <luabind/detail/class_rep.hpp>
#include <luabind/detail/object_rep.hpp>
#include <luabind/luabind.hpp>
#include <luabind/object.hpp>
#include <luabind/operator.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace
{
// A colour channel or weight from Lua: the number truncated toward zero, its low
// 8 bits for channels. Out-of-range and non-finite numbers never reach an
// undefined float-to-integer conversion.
int truncateToInt(double value)
{
    // NaN and infinity have no integer value, so they count as 0.
    if (!std::isfinite(value))
        return 0;
    double whole = std::trunc(value);
    whole = std::fmod(whole, 4294967296.0); // keep the low 32 bits, as an integer conversion would
    // Negative values are moved up by 2^32 to give their two's complement bits: -1.5 truncates to
    // -1, becomes 4294967295 and ends as -1 again, which a channel then masks to 255.
    if (whole < 0)
        whole += 4294967296.0;
    const uint32_t bits = static_cast<uint32_t>(whole);
    return static_cast<int32_t>(bits);
}

// A type of its own lets luabind pick the truncating converter below for channel parameters, while
// plain int parameters keep the default one. The mask is applied on reading, so 300 gives 44.
struct LuaChannel
{
    int value;
    operator int() const { return value & 0xFF; }
};
} // namespace

namespace luabind
{
// Numbers become channels by truncation (the default integer conversion of this
// Lua build rounds to nearest).
template <> struct default_converter<LuaChannel> : native_converter_base<LuaChannel>
{
    static int compute_score(lua_State* state, int index)
    {
        // A score of 0 is an exact match and a negative one is no match. Testing the type itself
        // turns away strings such as "12", which lua_isnumber would accept.
        return lua_type(state, index) == LUA_TNUMBER ? 0 : -1;
    }
    LuaChannel from(lua_State* state, int index)
    {
        return LuaChannel{truncateToInt(lua_tonumber(state, index))};
    }
    void to(lua_State* state, LuaChannel channel) { lua_pushinteger(state, channel.value & 0xFF); }
};
// Parameters taken by const reference are looked up under a separate type, so they are sent to the
// same converter.
template <> struct default_converter<LuaChannel const&> : default_converter<LuaChannel>
{
};
} // namespace luabind

namespace Util
{
namespace
{
// These keys live in each state's own registry, so separate Lua states are opened and bound
// independently.
const char* const kLuabindOpenKey = "lumenfold.luabind";
const char* const kValueTypesKey = "lumenfold.valuetypes";

// Sets the registry flag and answers whether it was already set.
bool testAndSetFlag(lua_State* L, const char* key)
{
    lua_getfield(L, LUA_REGISTRYINDEX, key);
    const bool wasSet = lua_toboolean(L, -1) != 0;
    // Pops the value that was read, so the stack is left as it was found on both paths.
    lua_pop(L, 1);
    if (!wasSet)
    {
        lua_pushboolean(L, 1);
        lua_setfield(L, LUA_REGISTRYINDEX, key);
    }
    return wasSet;
}

// ---- CRGBA -------------------------------------------------------------------
int rgbaGetR(const CRGBA& c)
{
    return c.R;
}
int rgbaGetG(const CRGBA& c)
{
    return c.G;
}
int rgbaGetB(const CRGBA& c)
{
    return c.B;
}
int rgbaGetA(const CRGBA& c)
{
    return c.A;
}
void rgbaSetR(CRGBA& c, LuaChannel v)
{
    // int(v) has already been masked to 0..255, so the narrowing cast loses nothing; the other
    // three setters depend on this as well.
    c.R = static_cast<uint8_t>(int(v));
}
void rgbaSetG(CRGBA& c, LuaChannel v)
{
    c.G = static_cast<uint8_t>(int(v));
}
void rgbaSetB(CRGBA& c, LuaChannel v)
{
    c.B = static_cast<uint8_t>(int(v));
}
void rgbaSetA(CRGBA& c, LuaChannel v)
{
    c.A = static_cast<uint8_t>(int(v));
}
void rgbaBlend(CRGBA& self, const CRGBA& c0, const CRGBA& c1, double weight)
{
    // The weight is truncated to a whole number but, unlike a channel, not masked to 8 bits: 128.9
    // passes 128, 256 stays 256, and 0.5 becomes 0.
    self.blend(c0, c1, truncateToInt(weight));
}
void rgbaSet(CRGBA& self, LuaChannel r, LuaChannel g, LuaChannel b, LuaChannel a)
{
    self.set(r, g, b, a);
}

// ---- CVector -------------------------------------------------------------------
CVector vectorBlend(const CVector& self, const CVector& b, float t)
{
    return blend(self, b, t);
}
// "add" sets the components, as scripts have always had it.
void vectorAdd(CVector& self, float x, float y, float z)
{
    self.set(x, y, z);
}

// ---- CMatrix3 / CMatrix34 / CMatrix4 -----------------------------------------------
CMatrix3 matrix3Inverse(const CMatrix3& self)
{
    return self.inverse();
}

// ---- CBitmap ----------------------------------------------------------------------
// Level sizes of a level that does not exist, or pixels of a bitmap without an
// RGBA level, are script errors, never reads outside the bitmap.
uint32_t bitmapLevel(const CBitmap& bitmap, double level)
{
    // Written as a negated comparison so that NaN is refused too. A fraction is dropped
    // afterwards: with 3 levels, 2.5 passes and selects level 2, while 3 throws.
    if (!(level >= 0.0) || level >= static_cast<double>(bitmap.getLevelCount()))
        throw std::out_of_range(
            formatString("CBitmap has no mip level %g (it has %u)", level, bitmap.getLevelCount()));
    return static_cast<uint32_t>(level);
}

uint32_t bitmapGetWidth(const CBitmap& bitmap, double level)
{
    return bitmap.getWidth(bitmapLevel(bitmap, level));
}

uint32_t bitmapGetHeight(const CBitmap& bitmap, double level)
{
    return bitmap.getHeight(bitmapLevel(bitmap, level));
}

// Truncates a script coordinate and clamps it to 0..size-1: for size 64, -3 gives 0, 12.9 gives 12
// and 70 gives 63. size must be at least 1, because size - 1 would wrap at 0; bitmapGetRGBA rules
// that out before calling.
uint32_t clampCoordinate(double value, uint32_t size)
{
    if (!(value > 0.0)) // also NaN
        return 0;
    const double last = static_cast<double>(size - 1);
    return static_cast<uint32_t>(value < last ? value : last);
}

// Writes the pixel into the CRGBA object that the script passes in and returns nothing. Positions
// outside the bitmap read the nearest edge pixel, while a bitmap with no usable pixels raises an
// error.
void bitmapGetRGBA(const CBitmap& bitmap, double x, double y, CRGBA& colour)
{
    if (bitmap.isEmpty())
        throw std::out_of_range("CBitmap:getRGBA on an empty bitmap");
    if (!bitmap.isRGBA() || bitmap.getWidth(0) == 0 || bitmap.getHeight(0) == 0)
        throw std::invalid_argument("CBitmap:getRGBA needs RGBA pixels");
    const uint32_t width = bitmap.getWidth(0);
    const uint32_t column = clampCoordinate(x, width);
    const uint32_t row = clampCoordinate(y, bitmap.getHeight(0));
    // Rows are taken as tightly packed, 4 bytes to a pixel: with width 4, column 1 of row 2 starts
    // at byte (2 * 4 + 1) * 4 = 36. The copy needs CRGBA to hold its four channels in the same
    // byte order as the bitmap. The cast to size_t keeps the product from overflowing 32 bits.
    std::memcpy(&colour, bitmap.getLevelData(0) + (static_cast<size_t>(row) * width + column) * 4, 4);
}

bool bitmapLoadFromFile(CBitmap& bitmap, const std::string& path)
{
    return bitmap.loadFromFile(path);
}

// ---- functions through the state wrapper -----------------------------------------------
// The argument as text (a string or a number), else a bad-type error.
std::string textArgument(CLuaState& state, int index)
{
    state.checkArgIndex(index);
    std::string text;
    if (!LuaInternal::valueText(state.getState(), index, text))
        state.throwBadArgType(index, "string");
    return text;
}

// Reads leading hex digits and ignores what follows them: "ff" gives 255, "12zz" gives 18, and
// text that does not start with a number gives 0. strtoull also skips leading spaces and accepts a
// sign or a "0x" prefix.
uint32_t parseHex(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, 16);
    if (end == begin)
        return 0;
    // "1FFFFFFFF" keeps its low half, FFFFFFFF. A number too long for 64 bits saturates to all
    // ones and so gives FFFFFFFF as well.
    return static_cast<uint32_t>(value); // the low 32 bits, as the formatted-input conversion stores them
}

int luaFromHex(CLuaState& state)
{
    state.checkNumArgs(1);
    // Pushed as a lua_Number from an unsigned value, so that "80000000" and above stay positive in
    // the script.
    lua_pushnumber(state.getState(), static_cast<lua_Number>(parseHex(textArgument(state, 1))));
    return 1;
}

int luaLog(CLuaState& state)
{
    state.checkNumArgs(1);
    // The text goes through "%s" so that percent signs in a script's message are printed, not
    // taken as format directives.
    debugPrintf("%s", textArgument(state, 1).c_str());
    return 0;
}

void pushText(CLuaState& state, const std::string& text)
{
    // The explicit length keeps any zero bytes inside the text, where lua_pushstring would stop at
    // the first.
    lua_pushlstring(state.getState(), text.data(), text.size());
}

int luaGetModulePath(CLuaState& state)
{
    const int count = state.checkNumArgsRange(0, 1);
    // No argument and an explicit nil mean the same, and both ask getModulePath with a null name.
    if (count == 0 || lua_isnil(state.getState(), 1))
    {
        pushText(state, getModulePath(nullptr));
        return 1;
    }
    const std::string name = textArgument(state, 1);
    pushText(state, getModulePath(name.c_str()));
    return 1;
}

int luaGetDirectory(CLuaState& state)
{
    state.checkNumArgs(1);
    pushText(state, getDirectory(textArgument(state, 1)));
    return 1;
}

int luaGetCurrentDirectory(CLuaState& state)
{
    state.checkNumArgs(0);
    pushText(state, getCurrentDirectory());
    return 1;
}

int luaSetCurrentDirectory(CLuaState& state)
{
    state.checkNumArgs(1);
    // The outcome goes back to the script as a boolean, so a failed change of directory does not
    // raise an error here.
    lua_pushboolean(state.getState(), setCurrentDirectory(textArgument(state, 1)));
    return 1;
}

void registerGlobals(CLuaState& state, const CLuaFunctionEntry* functions, int count)
{
    state.getGlobals().registerApi(count, functions, 0, nullptr, true);
}
// Binds the classes and free functions, with the names on the left as scripts see them. Where a
// method has overloads, a static_cast picks the one meant, and binding several under one name lets
// luabind choose by the arguments of the call. Small wrapper functions stand in where script
// numbers need converting or checking first.
void registerValueTypes(lua_State* L)
{
    using namespace luabind;
    // module() without a name puts everything into the global table.
    module(L)
        [class_<CRGBA>("CRGBA")
             .def(constructor<>())
             .def(constructor<LuaChannel, LuaChannel, LuaChannel, LuaChannel>())
             .property("R", &rgbaGetR, &rgbaSetR)
             .property("G", &rgbaGetG, &rgbaSetG)
             .property("B", &rgbaGetB, &rgbaSetB)
             .property("A", &rgbaGetA, &rgbaSetA)
             .def("blend", &rgbaBlend)
             .def("set", &rgbaSet),

         class_<CVector>("CVector")
             .def(constructor<>())
             .def(constructor<float, float, float>())
             .def_readwrite("x", &CVector::x)
             .def_readwrite("y", &CVector::y)
             .def_readwrite("z", &CVector::z)
             .def("norm", &CVector::norm)
             .def("norm2", &CVector::norm2)
             .def("normalize", &CVector::normalize)
             .def("normed", &CVector::normed)
             .def("blend", &vectorBlend)
             .def("set", &CVector::set)
             .def("add", &vectorAdd)
             .def("setMax", static_cast<void (CVector::*)(const CVector&)>(&CVector::setMax))
             .def("setMin", static_cast<void (CVector::*)(const CVector&)>(&CVector::setMin))
             .def("setMax", static_cast<void (CVector::*)(const CVector&, const CVector&)>(&CVector::setMax))
             .def("setMin", static_cast<void (CVector::*)(const CVector&, const CVector&)>(&CVector::setMin))
             .def(const_self + const_self)
             .def(const_self - const_self)
             .def(const_self * float())
             .def(float() * const_self)
             .def(const_self / float())
             .def(const_self == const_self)
             .def(const_self < const_self),

         class_<CMatrix3>("CMatrix3")
             .def(constructor<>())
             .def("getI", &CMatrix3::getI)
             .def("getJ", &CMatrix3::getJ)
             .def("getK", &CMatrix3::getK)
             .def("setI", static_cast<void (CMatrix3::*)(const CVector&)>(&CMatrix3::setI))
             .def("setJ", static_cast<void (CMatrix3::*)(const CVector&)>(&CMatrix3::setJ))
             .def("setK", static_cast<void (CMatrix3::*)(const CVector&)>(&CMatrix3::setK))
             .def("setI", static_cast<void (CMatrix3::*)(float, float, float)>(&CMatrix3::setI))
             .def("setJ", static_cast<void (CMatrix3::*)(float, float, float)>(&CMatrix3::setJ))
             .def("setK", static_cast<void (CMatrix3::*)(float, float, float)>(&CMatrix3::setK))
             .def("setRot", &CMatrix3::setRot)
             .def("transposed", &CMatrix3::transposed)
             .def("det", &CMatrix3::det)
             .def("inverted", &matrix3Inverse)
             .def("inverse", &matrix3Inverse)
             .def("setScale", static_cast<void (CMatrix3::*)(const CVector&)>(&CMatrix3::setScale))
             .def("setScale", static_cast<void (CMatrix3::*)(float, float, float)>(&CMatrix3::setScale))
             .def("setIdentity", &CMatrix3::setIdentity)
             .def(const_self + const_self)
             .def(const_self - const_self)
             .def(const_self * float())
             .def(float() * const_self)
             .def(const_self / float())
             .def(const_self * const_self)
             .def(const_self * other<const CVector&>()),

         class_<CMatrix34>("CMatrix34")
             .def(constructor<>())
             .def_readwrite("m", &CMatrix34::m)
             .def_readwrite("t", &CMatrix34::t)
             .def("setRot", static_cast<void (CMatrix34::*)(const CMatrix3&)>(&CMatrix34::setRot))
             .def("setRot", static_cast<void (CMatrix34::*)(const CVector&, const CVector&, const CVector&)>(
                                &CMatrix34::setRot))
             .def("setTrans", static_cast<void (CMatrix34::*)(const CVector&)>(&CMatrix34::setTrans))
             .def("setTrans", static_cast<void (CMatrix34::*)(float, float, float)>(&CMatrix34::setTrans))
             .def("setScale", static_cast<void (CMatrix34::*)(const CVector&)>(&CMatrix34::setScale))
             .def("setScale", static_cast<void (CMatrix34::*)(float, float, float)>(&CMatrix34::setScale))
             .def("setIdentity", &CMatrix34::setIdentity)
             .def("inverted", &CMatrix34::inverted)
             .def("inverse", &CMatrix34::inverse)
             .def("transposed", &CMatrix34::transposed)
             .def("transpose", &CMatrix34::transpose)
             .def(const_self + const_self)
             .def(const_self - const_self)
             .def(const_self * float())
             .def(float() * const_self)
             .def(const_self / float())
             .def(const_self * const_self)
             .def(const_self * other<const CVector&>()),

         class_<CMatrix4>("CMatrix4")
             .def(constructor<>())
             .def("invert", &CMatrix4::invert)
             .def("inverse", &CMatrix4::inverse),

         class_<CVector4>("CVector4")
             .def(constructor<>())
             .def(constructor<float, float, float>())
             .def(constructor<float, float, float, float>())
             .def_readwrite("x", &CVector4::x)
             .def_readwrite("y", &CVector4::y)
             .def_readwrite("z", &CVector4::z)
             .def_readwrite("w", &CVector4::w)
             .def(float() * const_self)
             .def(const_self * float())
             .def(const_self == const_self)
             .def(const_self < const_self),

         class_<CBitmap>("CBitmap")
             .def(constructor<>())
             .def("getWidth", &bitmapGetWidth)
             .def("getHeight", &bitmapGetHeight)
             .def("getRGBA", &bitmapGetRGBA)
             .def("loadFromFile", &bitmapLoadFromFile),

         def("polarCoordsToVector3", &polarCoordsToVector3), def("eulerMatrix3", &eulerMatrix3),
         def("xRotation3", &xRotation3), def("yRotation3", &yRotation3), def("zRotation3", &zRotation3)];
}

// luabind puts its operator handler on every bound class's instances. When
// the left operand is not an instance and the right one's class has no such
// operator ("1 * CRGBA()", "'a' .. CVector()"), the handler asserts and the
// process aborts. The handler is wrapped so that such a call is a script
// error instead. Upvalues: luabind's handler, the metamethod's name.
int guardedOperator(lua_State* L)
{
    // With an instance on the left the call goes straight to luabind's handler; the checks below
    // are for a left operand of another kind, as in "2 * v".
    if (!luabind::detail::get_instance(L, 1))
    {
        const char* name = lua_tostring(L, lua_upvalueindex(2));
        bool defined = false;
        if (luabind::detail::get_instance(L, 2))
        {
            // Indexing the right operand searches its class, so this finds an operator bound
            // there, such as float() * const_self for "__mul".
            lua_getfield(L, 2, name);
            defined = !lua_isnil(L, -1);
            lua_pop(L, 1);
        }
        if (!defined)
            return luaL_error(L, "no operator %s for a %s and a %s", name, luaL_typename(L, 1),
                              luaL_typename(L, 2));
    }
    // Puts the handler beneath its arguments: a stack of a, b becomes handler, a, b, and the call
    // then takes gettop - 1 = 2 arguments. lua_call removes all three, so what remains on the
    // stack is exactly the results to return.
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// Wraps the binary operator handlers of every class bound so far (once).
void guardOperators(lua_State* L)
{
    // Lists the metamethods that take two operands; others on the metatable are left untouched.
    static const char* const binary[] = {"__add", "__sub", "__mul", "__div", "__mod",
                                         "__pow", "__lt",  "__le",  "__eq",  "__concat"};
    luabind::detail::class_registry* registry = luabind::detail::class_registry::get_registry(L);
    for (const auto& entry : registry->get_classes())
    {
        // Fetches the metatable by its registry reference, and the pop at the end of the loop body
        // balances it for each class.
        lua_rawgeti(L, LUA_REGISTRYINDEX, entry.second->metatable_ref());
        if (lua_istable(L, -1))
        {
            for (const char* name : binary)
            {
                lua_getfield(L, -1, name);
                // Comparing with guardedOperator itself avoids wrapping a handler twice, should a
                // metatable come up again.
                if (lua_isfunction(L, -1) && lua_tocfunction(L, -1) != &guardedOperator)
                {
                    // The handler is already on top, so pushing the name makes them upvalues 1 and
                    // 2, the order that guardedOperator expects. The closure takes both off the
                    // stack, leaving the metatable at -2 for the store.
                    lua_pushstring(L, name);
                    lua_pushcclosure(L, &guardedOperator, 2);
                    lua_setfield(L, -2, name);
                }
                else
                    lua_pop(L, 1);
            }
        }
        lua_pop(L, 1);
    }
}
} // namespace

void openLuabind(CLuaState& state)
{
    // Opens luabind at most once per state through this function. isRGBA reads the same flag, so a
    // state opened by some other route would be seen there as having no colour class.
    if (!testAndSetFlag(state.getState(), kLuabindOpenKey))
        luabind::open(state.getState());
}

void registerLuaMath(CLuaState& state)
{
    openLuabind(state);
    lua_State* L = state.getState();
    // luabind refuses a class registered twice in one state.
    if (!testAndSetFlag(L, kValueTypesKey))
    {
        // The guard must come second, because it wraps the handlers of classes that are already in
        // luabind's registry. A class bound after this point is not covered by this call.
        registerValueTypes(L);
        guardOperators(L);
    }

    // "fromHex" goes into the table "math", made here when it does not exist
    // yet (the math library, opened later, keeps it).
    CLuaObject& globals = state.getGlobals();
    CLuaObject math = globals.getNoCheck("math");
    // An existing "math" table is extended, not replaced, so functions already in it stay
    // available.
    if (!math.isTable())
        math = globals.newTable("math");
    const CLuaFunctionEntry fromHex[] = {{"fromHex", &luaFromHex}};
    math.registerApi(1, fromHex, 0, nullptr, true);
}

void registerLuaFileSystem(CLuaState& state)
{
    const CLuaFunctionEntry functions[] = {
        {"getModulePath", &luaGetModulePath},
        {"getDirectory", &luaGetDirectory},
        {"getCurrentDirectory", &luaGetCurrentDirectory},
        {"setCurrentDirectory", &luaSetCurrentDirectory},
    };
    // The count is given by hand and must match the array above when an entry is added or removed.
    registerGlobals(state, functions, 4);
}

void registerLuaLog(CLuaState& state)
{
    const CLuaFunctionEntry functions[] = {{"log", &luaLog}};
    registerGlobals(state, functions, 1);
}

// ---- colours as arguments of native functions -------------------------------------------

bool CLuaState::isRGBA(int index)
{
    checkArgIndex(index);
    // The flag is read first because luabind's casts use data that open() stores in the state, so
    // they must not be tried without it.
    lua_getfield(m_state, LUA_REGISTRYINDEX, kLuabindOpenKey);
    const bool bound = lua_toboolean(m_state, -1) != 0;
    lua_pop(m_state, 1);
    if (!bound)
        return false; // no colour class in this state
    luabind::object value(luabind::from_stack(m_state, index));
    // The nothrow cast gives an empty result for values of another type, which turns into false
    // here.
    return static_cast<bool>(luabind::object_cast_nothrow<CRGBA>(value));
}

void CLuaState::checkRGBA(int index)
{
    if (!isRGBA(index))
        throwBadArgType(index, "CRGBA");
}

CRGBA CLuaState::getRGBA(int index)
{
    // Throws for anything that is not a colour, so the cast below is expected to succeed; its
    // result is still tested because an empty optional must not be dereferenced.
    checkRGBA(index);
    luabind::object value(luabind::from_stack(m_state, index));
    boost::optional<CRGBA> colour = luabind::object_cast_nothrow<CRGBA>(value);
    if (!colour)
        throwBadArgType(index, "CRGBA");
    // Returned by value, so the caller's colour does not depend on how long the Lua object lives.
    return *colour;
}
} // namespace Util
