/*
 * Pins down the binary stream format by comparing written bytes with expected ones built by hand,
 * then reads data back and checks values, object identity and errors. The same serial calls serve
 * both directions, and the mode of the memory stream decides which one runs. A pointer's first
 * occurrence carries an id, a class name for registered classes and the body, while later ones
 * carry the id alone, so a reader must meet objects in the order they were written. The fixture
 * registers the classes once before the tests, because reading by name depends on it. Crafted or
 * shortened inputs show which exception is thrown and what the target pointer holds afterwards.
 */
#include "util/class_registry.h"
#include "util/memory_stream.h"
#include "util/stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
// Rejected scalars: width differs between platforms, or not an integer/float
// the formats use.
static_assert(!Util::isStreamScalar<double>::value, "double is not a stream scalar");
// For example, wchar_t takes 2 bytes on Windows and 4 on Linux.
static_assert(!Util::isStreamScalar<wchar_t>::value, "wchar_t is not a stream scalar");
static_assert(!Util::isStreamScalar<long double>::value, "long double is not a stream scalar");
static_assert(!Util::isStreamScalar<short>::value, "short is not a stream scalar");
// Where int64_t is defined as long, as on 64-bit Linux, long long is a separate type of the same
// width, so it is refused here while int64_t is accepted below.
static_assert(!Util::isStreamScalar<long long>::value, "long long is not a stream scalar");
static_assert(!Util::isStreamScalar<char16_t>::value, "char16_t is not a stream scalar");
static_assert(Util::isStreamScalar<int64_t>::value && Util::isStreamScalar<uint64_t>::value, "8-byte fields");
static_assert(Util::isStreamScalar<bool>::value && Util::isStreamScalar<char>::value &&
                  Util::isStreamScalar<int8_t>::value && Util::isStreamScalar<uint8_t>::value &&
                  Util::isStreamScalar<int32_t>::value && Util::isStreamScalar<uint32_t>::value &&
                  Util::isStreamScalar<float>::value,
              "fixed-width scalars");
enum ESmall : uint8_t
{
    SmallA
};
enum EPlain
{
    PlainA
};
// The underlying type of ESmall takes one byte, so passing it as a scalar would write 1 byte where
// the format has 4.
static_assert(!Util::isStreamScalar<ESmall>::value, "enums travel as 4 bytes");
static_assert(Util::isStreamScalar<EPlain>::value, "4-byte enums are scalars");

using Bytes = std::vector<uint8_t>;

// Graph node of the tests: a name and links to other nodes.
class CTestNode : public Util::IStreamable
{
public:
    // Must match the name given to registerClass: it is written in front of the body and looked up
    // when the object is read.
    std::string getClassName() const override { return "CTestNode"; }
    void serial(Util::IMStream& stream) override
    {
        // The order of these calls is the format: one version byte, the name, then the links.
        // Changing it changes the data for writer and reader alike.
        stream.serialVersion(1);
        stream.serialString(name);
        // Writes a count and then the pointers. A node met for the first time is written in full
        // at that place, inside its parent's list, so a graph goes out depth first.
        stream.serialVector(links);
    }
    std::string name;
    // Not owned: the nodes that reading creates have to be deleted by whoever reads them.
    std::vector<CTestNode*> links;
};

// Registered but unrelated to CTestNode.
class CTestOther : public Util::IStreamable
{
public:
    std::string getClassName() const override { return "CTestOther"; }
    void serial(Util::IMStream& stream) override { stream.serial(value); }
    int32_t value = 5;
};

// A class whose IStreamable part is not its first base.
struct CPrefix
{
    virtual ~CPrefix() = default;
    int32_t prefix = 11;
};
// Converting between this type and Util::IStreamable changes the address, so the same object can
// reach the stream under two pointer values and must still get one id.
class CTestLate : public CPrefix, public Util::IStreamable
{
public:
    std::string getClassName() const override { return "CTestLate"; }
    void serial(Util::IMStream& stream) override { stream.serial(prefix); }
};

// A counted node, held through smart pointers.
class CCountedNode : public Util::CRefCounter, public Util::IStreamable
{
public:
    std::string getClassName() const override { return "CCountedNode"; }
    void serial(Util::IMStream& stream) override
    {
        stream.serial(value);
        stream.serialPtr(next);
    }
    int32_t value = 0;
    Util::CSmartPtr<CCountedNode> next;
};

// Not in the registry: pointers to it carry no class name.
struct CConcrete
{
    // An ordinary member function without a streamable base, so the static type of the pointer
    // alone tells the reader which object to make.
    void serial(Util::IMStream& stream) { stream.serial(value); }
    int32_t value = 0;
};

class StreamTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The factories cast to the base while the full type is still known. For CTestLate this
        // moves the pointer past the CPrefix part, a shift that could not be made later from an
        // untyped address.
        Util::registerClass("CTestNode", [] { return static_cast<Util::IStreamable*>(new CTestNode); });
        Util::registerClass("CTestOther", [] { return static_cast<Util::IStreamable*>(new CTestOther); });
        Util::registerClass("CTestLate", [] { return static_cast<Util::IStreamable*>(new CTestLate); });
        Util::registerClass("CCountedNode", [] { return static_cast<Util::IStreamable*>(new CCountedNode); });
    }

    // Runs the callback on a new writing stream, so object ids do not carry over from one call to
    // the next. The bytes are returned by value and outlive the stream.
    static Bytes write(const std::function<void(Util::IMStream&)>& what)
    {
        Util::CMemoryStream out(true);
        what(out);
        return out.getBuffer();
    }

    // Puts the stream into reading mode before handing it the bytes, so callers can pass one that
    // was built without a mode.
    static void startReading(Util::CMemoryStream& in, const Bytes& bytes)
    {
        in.reset(false);
        in.setBuffer(bytes);
    }
};

// Lowest byte first, built by shifts so that the expectation does not depend on the host's byte
// order: 0x01020304 gives 4, 3, 2, 1.
Bytes le32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
// The left operand is a copy, so a chain of + grows a temporary and leaves named byte vectors as
// they were.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// A string is its length in 4 bytes followed by its characters, without a terminator: "ab" gives
// 2, 0, 0, 0, 'a', 'b'.
Bytes text(const std::string& s)
{
    return le32(static_cast<uint32_t>(s.size())) + Bytes(s.begin(), s.end());
}
} // namespace

// Has to stand before the first use of a CConcrete pointer with a stream, since a template may not
// be specialised after it has been instantiated for that type.
template <> struct Util::isConcreteStreamClass<CConcrete> : std::true_type
{
};

TEST_F(StreamTest, EncodingsAreByteExact)
{
    struct Case
    {
        const char* what;
        std::function<void(Util::IMStream&)> serial;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"int32 -2",
         [](Util::IMStream& s)
         {
             // In two's complement -2 is 0xFFFFFFFE, so the low byte FE comes first.
             int32_t v = -2;
             s.serial(v);
         },
         {0xFE, 0xFF, 0xFF, 0xFF}},
        {"uint32",
         [](Util::IMStream& s)
         {
             uint32_t v = 0x01020304;
             s.serial(v);
         },
         {4, 3, 2, 1}},
        {"float 1",
         [](Util::IMStream& s)
         {
             // The IEEE 754 pattern of 1.0f is 0x3F800000, again with the low byte first.
             float v = 1.0f;
             s.serial(v);
         },
         {0, 0, 0x80, 0x3F}},
        {"bool",
         [](Util::IMStream& s)
         {
             bool v = true;
             s.serial(v);
         },
         {1}},
        {"int8",
         [](Util::IMStream& s)
         {
             int8_t v = -1;
             s.serial(v);
         },
         {0xFF}},
        {"uint64",
         [](Util::IMStream& s)
         {
             uint64_t v = 0x0102030405060708ull;
             s.serial(v);
         },
         {8, 7, 6, 5, 4, 3, 2, 1}},
        {"enum",
         [](Util::IMStream& s)
         {
             EPlain v = PlainA;
             s.serial(v);
         },
         {0, 0, 0, 0}},
        {"version", [](Util::IMStream& s) { EXPECT_EQ(s.serialVersion(3), 3); }, {3}},
        {"tag", [](Util::IMStream& s) { s.serialTag(0x62746D70); }, {'p', 'm', 't', 'b'}},
        {"empty string",
         [](Util::IMStream& s)
         {
             std::string v;
             s.serialString(v);
         },
         {0, 0, 0, 0}},
        {"string",
         [](Util::IMStream& s)
         {
             std::string v = "ab";
             s.serialString(v);
         },
         text("ab")},
        {"null pointer",
         [](Util::IMStream& s)
         {
             // Null is the id 0 in 8 bytes, with no class name or body after it.
             CTestNode* p = nullptr;
             s.serialPtr(p);
         },
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {"float vector",
         [](Util::IMStream& s)
         {
             std::vector<float> v = {1.0f};
             s.serialVector(v);
         },
         le32(1) + Bytes{0, 0, 0x80, 0x3F}},
        {"string vector",
         [](Util::IMStream& s)
         {
             // The outer count is followed by strings that carry their own lengths, so the empty
             // one still takes 4 bytes.
             std::vector<std::string> v = {"x", ""};
             s.serialVector(v);
         },
         le32(2) + text("x") + text("")},
        {"bytes",
         [](Util::IMStream& s)
         {
             Bytes v = {9, 8};
             s.serialBytes(v);
         },
         le32(2) + Bytes{9, 8}},
        {"string map in key order",
         [](Util::IMStream& s)
         {
             // std::map compares the bytes of its keys, so "B" (0x42) comes before "a" (0x61)
             // whatever the order of insertion.
             std::map<std::string, int32_t> v = {{"b", 1}, {"B", 3}, {"a", 2}};
             s.serialStringMap(v);
         },
         le32(3) + text("B") + le32(3) + text("a") + le32(2) + text("b") + le32(1)},
        {"pair",
         [](Util::IMStream& s)
         {
             int32_t a = 1;
             float b = 0;
             s.serialPair(a, b);
         },
         le32(1) + le32(0)},
        {"versioned pair",
         [](Util::IMStream& s)
         {
             // One version byte of 0 precedes the values, giving 9 bytes where a plain pair of
             // 4-byte values takes 8.
             uint32_t a = 7, b = 8;
             s.serialVersionedPair(a, b);
         },
         Bytes{0} + le32(7) + le32(8)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(write(c.serial), c.expected) << c.what;
}

TEST_F(StreamTest, ScalarsAndContainersReadBack)
{
    int32_t i = -123456;
    float f = -2.5f;
    bool b = true;
    uint64_t u = 0xFEDCBA9876543210ull;
    std::string s = "hello";
    std::vector<std::string> strings = {"one", "", "three"};
    std::map<std::string, std::vector<float>> map = {{"k", {1.5f, 2.5f}}, {"j", {}}};
    Bytes out = write(
        [&](Util::IMStream& st)
        {
            st.serial(i);
            st.serial(f);
            st.serial(b);
            st.serial(u);
            st.serialTag(0x12345678);
            st.serialString(s);
            st.serialVector(strings);
            st.serialStringMap(map);
        });

    Util::CMemoryStream in;
    startReading(in, out);
    int32_t i2 = 0;
    float f2 = 0;
    bool b2 = false;
    uint64_t u2 = 0;
    // The targets start with other contents to show that reading replaces and does not append:
    // four stale strings must become three, and the list under "k" must lose its 9.0.
    std::string s2 = "previous";
    std::vector<std::string> strings2 = {"stale", "stale", "stale", "stale"};
    std::map<std::string, std::vector<float>> map2 = {{"k", {9.0f}}};
    in.serial(i2);
    in.serial(f2);
    in.serial(b2);
    in.serial(u2);
    // The argument differs from the 0x12345678 that was written and no error follows; what matters
    // is that the 4 bytes are consumed, so the string after them starts at the right place.
    in.serialTag(0); // read and discarded
    in.serialString(s2);
    in.serialVector(strings2);
    in.serialStringMap(map2);
    EXPECT_EQ(i2, i);
    EXPECT_EQ(f2, f); // exact: the bits travel unchanged
    EXPECT_EQ(b2, b);
    EXPECT_EQ(u2, u);
    EXPECT_EQ(s2, s);
    EXPECT_EQ(strings2, strings);
    EXPECT_EQ(map2, map);
    // Equal values alone would not show unread bytes at the end.
    EXPECT_EQ(in.getBytesLeft(), 0u);
}

TEST_F(StreamTest, BoolReadsAnyNonZeroByteAsTrue)
{
    Util::CMemoryStream in;
    startReading(in, {0, 2});
    // Both start with the opposite of the expected result, so a read that stored nothing would be
    // noticed.
    bool a = true, b = false;
    in.serial(a);
    in.serial(b);
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
}

TEST_F(StreamTest, VersionLimits)
{
    struct Case
    {
        uint8_t inFile;
        int readerMax;
        bool throws;
    };
    // A version equal to the reader's maximum passes and one above it throws. The last two cases
    // use the largest value a byte can hold: taken as signed, 255 would become -1 and slip under
    // the limit of 254.
    const Case cases[] = {{0, 0, false}, {3, 3, false}, {4, 3, true}, {255, 255, false}, {255, 254, true}};
    for (const Case& c : cases)
    {
        Util::CMemoryStream in;
        startReading(in, {c.inFile});
        if (c.throws)
        {
            // Caught by hand because the message is checked too. ADD_FAILURE only records a
            // failure and execution continues.
            try
            {
                in.serialVersion(c.readerMax);
                ADD_FAILURE() << "version " << int(c.inFile) << " accepted by reader " << c.readerMax;
            }
            catch (const Util::EVersionException& e)
            {
                EXPECT_STREQ(e.what(), "Version in file greater than max supported version");
            }
        }
        else
            EXPECT_EQ(in.serialVersion(c.readerMax), c.inFile);
    }
}

// Walks `bytes` along a layout whose ids are labels: "null" must be 0, every
// other label one non-zero id, distinct labels distinct ids.
struct CLayout
{
    struct Item
    {
        std::string idLabel; // empty: literal bytes
        Bytes literal;
    };
    std::vector<Item> items;
    // Expects one 8-byte id at this place. The label must not be empty, because check() takes an
    // empty one for literal bytes.
    CLayout& id(const std::string& label)
    {
        items.push_back({label, {}});
        return *this;
    }
    CLayout& bytes(const Bytes& b)
    {
        items.push_back({"", b});
        return *this;
    }
    // Moves through the bytes item by item and remembers the first value seen for a label. For the
    // labels a, b, a the values 16, 32, 16 pass; 16, 32, 48 fail at the third because a changed,
    // and 16, 16 fail at the second because two labels share a value.
    void check(const Bytes& actual) const
    {
        size_t at = 0;
        std::map<std::string, int64_t> ids;
        for (const Item& item : items)
        {
            if (item.idLabel.empty())
            {
                // The check has to stop before the iterators below pass the end. A failed ASSERT
                // leaves check() only, and the calling test goes on.
                ASSERT_LE(at + item.literal.size(), actual.size());
                EXPECT_EQ(Bytes(actual.begin() + at, actual.begin() + at + item.literal.size()), item.literal)
                    << "at byte " << at;
                at += item.literal.size();
                continue;
            }
            ASSERT_LE(at + 8, actual.size());
            int64_t value;
            // Copied because the offset need not be aligned for an int64_t. Ids are compared for
            // equality and with 0 alone, so the host's byte order does not matter.
            std::memcpy(&value, actual.data() + at, 8);
            at += 8;
            if (item.idLabel == "null")
            {
                EXPECT_EQ(value, 0);
                continue;
            }
            EXPECT_NE(value, 0) << item.idLabel;
            auto known = ids.find(item.idLabel);
            if (known != ids.end())
                EXPECT_EQ(known->second, value) << item.idLabel;
            else
            {
                // A value already taken by another label would mean that two objects share one id.
                for (const auto& other : ids)
                    EXPECT_NE(other.second, value) << item.idLabel << " and " << other.first;
                ids[item.idLabel] = value;
            }
        }
        // Bytes after the last expected item count as a failure too.
        EXPECT_EQ(at, actual.size());
    }
};

TEST_F(StreamTest, SharedAndCyclicGraphRoundTrips)
{
    // root -> a, b, null; a -> b; b -> root
    CTestNode root, a, b;
    root.name = "root";
    a.name = "a";
    b.name = "b";
    root.links = {&a, &b, nullptr};
    a.links = {&b};
    b.links = {&root};
    // serialPtr takes its argument by reference, because a read stores the pointer through it, so
    // the addresses need variables of their own.
    CTestNode* rootPtr = &root;
    CTestNode* again = &a;
    Bytes out = write(
        [&](Util::IMStream& s)
        {
            // Writes the whole graph: a is written inside root's list and b inside a's, so by the
            // time root's own link to b comes up, b is known and takes 8 bytes. The link from b
            // back to root ends there as well, which stops the recursion.
            s.serialPtr(rootPtr);
            s.serialPtr(again); // already written: its id alone
        });

    CLayout()
        .id("root")
        .bytes(text("CTestNode") + Bytes{1} + text("root") + le32(3))
        .id("a")
        .bytes(text("CTestNode") + Bytes{1} + text("a") + le32(1))
        .id("b")
        .bytes(text("CTestNode") + Bytes{1} + text("b") + le32(1))
        .id("root")
        .id("b")
        .id("null")
        .id("a")
        .check(out);

    Util::CMemoryStream in;
    startReading(in, out);
    CTestNode* readRoot = nullptr;
    CTestNode* readAgain = nullptr;
    in.serialPtr(readRoot);
    in.serialPtr(readAgain);
    ASSERT_NE(readRoot, nullptr);
    std::unique_ptr<CTestNode> ownRoot(readRoot);
    ASSERT_EQ(readRoot->links.size(), 3u);
    CTestNode* readA = readRoot->links[0];
    CTestNode* readB = readRoot->links[1];
    // Several links lead to the same node, yet each object read gets one owner; a second would
    // delete it twice.
    std::unique_ptr<CTestNode> ownA(readA), ownB(readB);
    EXPECT_EQ(readRoot->name, "root");
    EXPECT_EQ(readA->name, "a");
    EXPECT_EQ(readB->name, "b");
    EXPECT_EQ(readRoot->links[2], nullptr);
    ASSERT_EQ(readA->links.size(), 1u);
    // Compares addresses, not contents: b reached through a must be the very object that root
    // links to.
    EXPECT_EQ(readA->links[0], readB);
    ASSERT_EQ(readB->links.size(), 1u);
    EXPECT_EQ(readB->links[0], readRoot);
    EXPECT_EQ(readAgain, readA);
}

TEST_F(StreamTest, OffsetBasesAndConcreteClassesRoundTrip)
{
    CTestLate late;
    late.prefix = 42;
    // This pointer and the next hold different addresses for one object, since the IStreamable
    // part lies behind CPrefix. One id for both means they are brought to a common address first.
    Util::IStreamable* latePtr = &late;
    CTestLate* lateAgain = &late;
    CConcrete concrete;
    concrete.value = 9;
    CConcrete* concretePtr = &concrete;
    Bytes out = write(
        [&](Util::IMStream& s)
        {
            s.serialPtr(latePtr);
            s.serialPtr(lateAgain); // the same object through another static type
            // Goes out as an id and the 4 bytes of its value, without a class name, because of the
            // specialisation of isConcreteStreamClass above.
            s.serialPtr(concretePtr);
        });
    CLayout()
        .id("late")
        .bytes(text("CTestLate") + le32(42))
        .id("late")
        .id("concrete")
        .bytes(le32(9))
        .check(out);

    Util::CMemoryStream in;
    startReading(in, out);
    Util::IStreamable* readLate = nullptr;
    CTestLate* readLateAgain = nullptr;
    CConcrete* readConcrete = nullptr;
    in.serialPtr(readLate);
    in.serialPtr(readLateAgain);
    in.serialPtr(readConcrete);
    // One owner is enough for the two pointers read first, as they name the same object.
    std::unique_ptr<Util::IStreamable> ownLate(readLate);
    std::unique_ptr<CConcrete> ownConcrete(readConcrete);
    ASSERT_NE(readLateAgain, nullptr);
    EXPECT_EQ(static_cast<Util::IStreamable*>(readLateAgain), readLate);
    EXPECT_EQ(readLateAgain->prefix, 42);
    ASSERT_NE(readConcrete, nullptr);
    EXPECT_EQ(readConcrete->value, 9);
}

TEST_F(StreamTest, ObjectIdsMadeOtherwiseResolveLaterPointers)
{
    CTestNode made;
    made.name = "by model";
    CTestNode* ptr = &made;
    Bytes out = write(
        [&](Util::IMStream& s)
        {
            // Writes the bare id and marks the object as met, so the pointer after it is an id
            // alone: 16 bytes in total, with neither name nor body.
            s.serialObjectId(&made);
            s.serialPtr(ptr);
        });
    CLayout().id("made").id("made").check(out);

    CTestNode other;
    Util::CMemoryStream in;
    startReading(in, out);
    // Ties the id found in the data to an object the reader already has. The pointer read next
    // resolves to it and no object is created.
    in.serialObjectId(&other);
    CTestNode* read = nullptr;
    in.serialPtr(read);
    EXPECT_EQ(read, &other);
}

TEST_F(StreamTest, PointerToAnUnrelatedClassIsRefused)
{
    CTestOther other;
    Util::IStreamable* otherPtr = &other;
    // The two inputs lead to the type check by different ways: here a class name from which an
    // object is created, below an id already bound to one.
    Bytes firstOccurrence = write([&](Util::IMStream& s) { s.serialPtr(otherPtr); });
    Bytes byId = write(
        [&](Util::IMStream& s)
        {
            s.serialPtr(otherPtr);
            s.serialPtr(otherPtr);
        });

    {
        // Created by name: the new object is deleted (the leak checker sees it).
        Util::CMemoryStream in;
        startReading(in, firstOccurrence);
        CTestNode* node = nullptr;
        try
        {
            in.serialPtr(node);
            ADD_FAILURE() << "an unrelated class was accepted";
        }
        catch (const std::exception& e)
        {
            EXPECT_NE(std::string(e.what()).find("CTestOther"), std::string::npos) << e.what();
        }
        // The target stays null, so the caller is not left with a pointer to the deleted object.
        EXPECT_EQ(node, nullptr);
    }
    {
        // Found by id, recorded under another class.
        Util::CMemoryStream in;
        startReading(in, byId);
        Util::IStreamable* first = nullptr;
        // Succeeds because the target is the base type, and records the object under its id for
        // the second read.
        in.serialPtr(first);
        // Takes ownership before the read that throws; that read refers to an existing object and
        // does not delete it.
        std::unique_ptr<Util::IStreamable> own(first);
        CTestNode* node = nullptr;
        EXPECT_THROW(in.serialPtr(node), Util::EStreamFormat);
        EXPECT_EQ(node, nullptr);
    }
}

TEST_F(StreamTest, UnknownClassNameThrowsTheRegistryText)
{
    // A first occurrence built by hand: the 8-byte id 1 as two halves, then the class name. The
    // name differs from the registered one only in the case of its first letter, so the lookup
    // tells upper from lower case.
    Bytes data = le32(1) + le32(0) + text("cTestNode");
    Util::CMemoryStream in;
    startReading(in, data);
    CTestNode* node = nullptr;
    try
    {
        in.serialPtr(node);
        ADD_FAILURE() << "unknown class accepted";
    }
    catch (const std::exception& e)
    {
        EXPECT_STREQ(e.what(), "Unknow class :cTestNode");
    }
}

// A class name read from damaged data is shown escaped and cut short: the
// registry's text stays, the raw bytes do not reach the message.
TEST_F(StreamTest, UnknownDamagedClassNameIsEscapedAndCutShort)
{
    // The first name holds the bytes 0x01 and 0xFF, shown in upper-case hex, and a backslash,
    // which is doubled so that text such as \x in the name cannot pass for an escaped byte. The
    // second has 100 characters, of which 64 are shown, followed by the full length.
    const struct
    {
        std::string name, shown;
    } cases[] = {
        {std::string("CPS\x01\xff\\x", 7), "CPS\\x01\\xFF\\\\x"},
        {std::string(100, 'A'), std::string(64, 'A') + "... (100 bytes)"},
    };
    for (const auto& c : cases)
    {
        Util::CMemoryStream in;
        startReading(in, le32(1) + le32(0) + text(c.name));
        CTestNode* node = nullptr;
        try
        {
            in.serialPtr(node);
            ADD_FAILURE() << "unknown class accepted";
        }
        catch (const std::exception& e)
        {
            EXPECT_EQ(std::string(e.what()), "Unknow class :" + c.shown);
        }
    }
}

// The refusal says what the count counts: bytes for a string or a byte block,
// elements (and their smallest size) for a vector.
TEST_F(StreamTest, CountRefusalsSayElementsOrBytes)
{
    // The first string claims 3 bytes and 2 follow. The second vector claims 500 elements of 4
    // bytes, which needs 2000 bytes, and 514 follow.
    const struct
    {
        Bytes data;
        std::function<void(Util::IMStream&)> read;
        const char* text;
    } cases[] = {
        {le32(3) + Bytes{'a', 'b'},
         [](Util::IMStream& s)
         {
             std::string v;
             s.serialString(v);
         },
         "end of data: a count of 3 bytes exceeds what the stream holds (2 bytes left)"},
        {le32(500) + Bytes(514),
         [](Util::IMStream& s)
         {
             std::vector<uint32_t> v;
             s.serialVector(v);
         },
         "end of data: a count of 500 elements of at least 4 bytes each exceeds what the stream holds (514 "
         "bytes left)"},
    };
    for (const auto& c : cases)
    {
        Util::CMemoryStream in;
        startReading(in, c.data);
        try
        {
            c.read(in);
            ADD_FAILURE() << c.text;
        }
        catch (const Util::EStreamEndOfData& e)
        {
            EXPECT_STREQ(c.text, e.what());
        }
    }
}

TEST_F(StreamTest, CountsBeyondTheDataAreRefusedBeforeAllocating)
{
    struct Case
    {
        const char* what;
        Bytes data;
        std::function<void(Util::IMStream&)> read;
        bool refused;
    };
    auto readString = [](Util::IMStream& s)
    {
        std::string v;
        s.serialString(v);
    };
    auto readBytes = [](Util::IMStream& s)
    {
        Bytes v;
        s.serialBytes(v);
    };
    auto readInts = [](Util::IMStream& s)
    {
        std::vector<uint32_t> v;
        s.serialVector(v);
    };
    auto readStrings = [](Util::IMStream& s)
    {
        std::vector<std::string> v;
        s.serialVector(v);
    };
    // The accepted pointer case contains nulls alone, so no object is created that would need
    // deleting.
    auto readPtrs = [](Util::IMStream& s)
    {
        std::vector<CTestNode*> v;
        s.serialVector(v);
    };
    auto readMap = [](Util::IMStream& s)
    {
        std::map<std::string, uint8_t> v;
        s.serialStringMap(v);
    };
    // A count is checked against the smallest size an element can have: 1 byte in a string or byte
    // block, 4 for a uint32 or a string (its length alone), 8 for a pointer (its id alone) and 5
    // for a map entry here (an empty key and one uint8). Two map entries thus need 10 bytes. Zero
    // bytes are valid contents for the accepted cases, reading as zeros, empty strings and null
    // pointers.
    const std::vector<Case> cases = {
        {"string of 4G", le32(0xFFFFFFFF), readString, true},
        {"string one past", le32(3) + Bytes{'a', 'b'}, readString, true},
        {"string exactly", le32(2) + Bytes{'a', 'b'}, readString, false},
        {"bytes of 4G", le32(0xFFFFFFFF) + Bytes(16), readBytes, true},
        {"uint32s: 2 need 8 bytes, 7 left", le32(2) + Bytes(7), readInts, true},
        {"uint32s exactly", le32(2) + Bytes(8), readInts, false},
        {"strings: 3 need 12 bytes, 8 left", le32(3) + Bytes(8), readStrings, true},
        {"strings: 2 empty ones", le32(2) + Bytes(8), readStrings, false},
        {"pointers: 2 need 16 bytes, 15 left", le32(2) + Bytes(15), readPtrs, true},
        {"pointers: 2 nulls", le32(2) + Bytes(16), readPtrs, false},
        {"map: 2 entries need 10 bytes, 9 left", le32(2) + Bytes(9), readMap, true},
    };
    for (const Case& c : cases)
    {
        Util::CMemoryStream in;
        startReading(in, c.data);
        // The accepted cases hold exactly the bytes needed, so a bound that is too strict by one
        // would fail here.
        if (c.refused)
            EXPECT_THROW(c.read(in), Util::EStreamEndOfData) << c.what;
        else
            EXPECT_NO_THROW(c.read(in)) << c.what;
    }
}

TEST_F(StreamTest, VectorReadWithCountZeroIsEmptied)
{
    Util::CMemoryStream in;
    startReading(in, le32(0));
    // Filled beforehand, so returning early on a count of 0 without clearing the vector would
    // fail.
    std::vector<float> v = {1.0f, 2.0f};
    in.serialVector(v);
    EXPECT_TRUE(v.empty());
}

TEST_F(StreamTest, SmartPointersOwnWhatTheyRead)
{
    // A two-node cycle through smart pointers: written once each.
    Util::CSmartPtr<CCountedNode> first = new CCountedNode;
    first->value = 1;
    first->next = new CCountedNode;
    first->next->value = 2;
    // This link is counted as well, so the two nodes keep each other alive once the outside holder
    // is gone.
    first->next->next = first.get();
    Bytes out = write([&](Util::IMStream& s) { s.serialPtr(first); });
    first->next->next = nullptr; // break the cycle so the test frees it
    CLayout()
        .id("first")
        .bytes(text("CCountedNode") + le32(1))
        .id("second")
        .bytes(text("CCountedNode") + le32(2))
        .id("first")
        .check(out);

    Util::CMemoryStream in;
    startReading(in, out);
    Util::CSmartPtr<CCountedNode> read;
    in.serialPtr(read);
    ASSERT_NE(read, nullptr);
    ASSERT_NE(read->next, nullptr);
    EXPECT_EQ(read->next->value, 2);
    EXPECT_EQ(read->next->next.get(), read.get());
    EXPECT_EQ(read->getRefCount(), 2); // the holder and the cycle
    // Cuts the cycle of the nodes just read; with it in place, neither would be deleted when the
    // holder goes.
    read->next->next = nullptr;

    // Truncated data: the object already belongs to the holder when its own
    // read fails, so nothing leaks.
    Bytes truncated(out.begin(), out.end() - 3);
    // The data ends with the 8-byte id that links the second node back to the first. Dropping 3
    // bytes leaves 5 of them, so the read fails deep inside the nested node, after both values
    // have been read.
    Util::CMemoryStream cut;
    startReading(cut, truncated);
    Util::CSmartPtr<CCountedNode> partial;
    EXPECT_THROW(cut.serialPtr(partial), Util::EStreamEndOfData);
    // The pointer is not reset by the failure: it holds an object that is only partly filled,
    // which callers must not take for a complete one.
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(partial->value, 1);
}

TEST_F(StreamTest, SequentialIdsNumberObjectsInTheOrderMet)
{
    // root -> a, b; a -> b, root: ids 1 (root), 2 (a), 3 (b), whatever the
    // addresses; objects made otherwise take the next number too.
    CTestNode root, a, b, extra;
    root.name = "root";
    a.name = "a";
    b.name = "b";
    root.links = {&a, &b};
    a.links = {&b, &root};
    // Makes a new stream per call and turns numbering on before any object is written, so that
    // root gets 1. Of the two ids added at the end, extra is new and takes 4, while a is known and
    // repeats 2.
    auto writeGraph = [&](CTestNode* start)
    {
        Util::CMemoryStream out(true);
        out.setSequentialIds(true);
        out.serialPtr(start);
        out.serialObjectId(&extra);
        out.serialObjectId(&a);
        return out.getBuffer();
    };
    const Bytes out = writeGraph(&root);
    // An 8-byte id as two 4-byte halves with the upper one zero, which is enough for the small
    // positive numbers used here.
    auto id = [](int64_t v) { return le32(uint32_t(v)) + le32(0); };
    // Root's list opens with id 2 and the body of a, whose own list opens with id 3 and the body
    // of b and goes on with 1 for root. Back in root's list comes 3 for b, and then the two
    // separate ids 4 and 2.
    const Bytes expected = id(1) + text("CTestNode") + Bytes{1} + text("root") + le32(2) + id(2) +
                           text("CTestNode") + Bytes{1} + text("a") + le32(2) + id(3) + text("CTestNode") +
                           Bytes{1} + text("b") + le32(0) + id(1) + id(3) + id(4) + id(2);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(writeGraph(&root), out); // the same again: the numbering restarts per stream

    // Reading needs nothing new: ids are only names.
    Util::CMemoryStream in;
    startReading(in, out);
    CTestNode* readRoot = nullptr;
    // Reads the graph alone and leaves the two ids at the end of the data unread.
    in.serialPtr(readRoot);
    ASSERT_NE(readRoot, nullptr);
    std::unique_ptr<CTestNode> ownRoot(readRoot), ownA(readRoot->links[0]), ownB(readRoot->links[1]);
    EXPECT_EQ(readRoot->links[0]->links[1], readRoot);
    EXPECT_EQ(readRoot->links[0]->links[0], readRoot->links[1]);

    // clearObjects starts the numbering again.
    Util::CMemoryStream twice(true);
    twice.setSequentialIds(true);
    CTestNode* lone = &b;
    twice.serialPtr(lone);
    // The stream forgets b but keeps the bytes already written, so the next object is appended as
    // a first occurrence with id 1.
    twice.clearObjects();
    lone = &extra;
    // With the same name as b and no links, extra must produce the same bytes as the first record.
    extra.name = "b";
    twice.serialPtr(lone);
    const Bytes one = id(1) + text("CTestNode") + Bytes{1} + text("b") + le32(0);
    EXPECT_EQ(twice.getBuffer(), one + one);
}

TEST_F(StreamTest, AnonymousIdsAndHeldReferences)
{
    // Anonymous ids take the next sequential number, and never collide with
    // an object's id in address mode (they are negative there).
    CTestNode node;
    Util::CMemoryStream numbered(true);
    numbered.setSequentialIds(true);
    EXPECT_EQ(numbered.writeId(&node), 1);
    EXPECT_EQ(numbered.anonymousId(), 2);
    EXPECT_EQ(numbered.anonymousId(), 3);
    // The object keeps its number although others were handed out in between.
    EXPECT_EQ(numbered.writeId(&node), 1);
    Util::CMemoryStream addressed(true);
    const int64_t first = addressed.anonymousId();
    EXPECT_LT(first, 0);
    EXPECT_NE(addressed.anonymousId(), first);

    // A held object lives until the stream forgets its objects or ends.
    struct CCounted : Util::CRefCounter
    {
        // Points to a flag of the test, which must outlive the stream because the object may die
        // as late as the stream does.
        bool* deleted;
        explicit CCounted(bool* d) : deleted(d) {}
        ~CCounted() override { *deleted = true; }
    };
    bool deleted = false;
    {
        Util::CMemoryStream stream(false);
        // A new object has no references, so the stream's is the sole one and dropping it deletes
        // the object.
        stream.holdReference(new CCounted(&deleted));
        EXPECT_FALSE(deleted);
        stream.clearObjects();
        EXPECT_TRUE(deleted);
        deleted = false;
        // Held when the scope ends, so with the flag reset just before, its death must come from
        // the destruction of the stream.
        stream.holdReference(new CCounted(&deleted));
    }
    EXPECT_TRUE(deleted);
}
