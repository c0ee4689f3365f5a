// The bidirectional serialisation stream.
//
// One serial operation per class both reads and writes: every step moves raw
// bytes through serialBuffer, and the reading flag says which way. All values
// are little-endian with fixed widths and no padding: scalars are 1, 4 or 8
// bytes (bool, char, int8/uint8, int32/uint32, int64/uint64, float, and enums
// of 4 bytes); a version is 1 byte; a tag 4; a string is a uint32 length then
// the bytes; a container a uint32 count then its elements; a polymorphic
// pointer an int64 id (0 = null) followed, on the object's first occurrence
// only, by its class name and its own data.
//
// The object table maps ids to the objects already met in this stream (both
// directions); it lives as long as the stream and owns nothing. Written ids
// are object addresses, or, with sequential ids switched on, 1 for the first
// object met, then 2, ... (so that writing the same objects twice gives the
// same bytes); reading accepts either. Counts read
// from data are checked against the bytes left before anything is allocated.
#pragma once

#include "util/smart_ptr.h"
#include "util/streamable.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "stream encodings are the memory image of a little-endian machine");

namespace Util
{
// A class version in the data is newer than the reader knows.
class EVersionException : public std::runtime_error
{
public:
    EVersionException() : std::runtime_error("Version in file greater than max supported version") {}
};

// The data ended before what was asked for (or a count read from the data
// claims more elements than the bytes left could hold).
class EStreamEndOfData : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The data is well formed as bytes but not as what it should describe (an
// object of an unrelated class, a bitmap level of the wrong size, ...).
class EStreamFormat : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The scalar types a stream moves as raw bytes: fixed-width only, so that a
// file means the same on every platform. (On this platform long and size_t are
// the same types as int64_t and uint64_t.)
template <class T, class = void> struct isStreamScalar : std::false_type
{
};
template <class T>
struct isStreamScalar<T, std::enable_if_t<!std::is_enum<T>::value>>
    : std::integral_constant<bool, std::is_same<T, bool>::value || std::is_same<T, char>::value ||
                                       std::is_same<T, int8_t>::value || std::is_same<T, uint8_t>::value ||
                                       std::is_same<T, int32_t>::value || std::is_same<T, uint32_t>::value ||
                                       std::is_same<T, int64_t>::value || std::is_same<T, uint64_t>::value ||
                                       std::is_same<T, float>::value>
{
};
// Enumerations travel as their 4-byte value.
template <class T>
struct isStreamScalar<T, std::enable_if_t<std::is_enum<T>::value>>
    : std::integral_constant<bool,
                             sizeof(T) == 4 && (std::is_same<std::underlying_type_t<T>, int32_t>::value ||
                                                std::is_same<std::underlying_type_t<T>, uint32_t>::value)>
{
};

// Pointers to T are written without a class name and read back as `new T`
// (classes that are not in the class registry). Specialise to true_type next
// to the class, before any stream pointer to it is used:
//   template <> struct Util::isConcreteStreamClass<SL::CNode> : std::true_type {};
template <class T> struct isConcreteStreamClass : std::false_type
{
};

class CMatrix3;
class CRGBA;

class IMStream
{
public:
    IMStream() = default;
    IMStream(const IMStream&) = delete;
    IMStream& operator=(const IMStream&) = delete;
    virtual ~IMStream() = default;

    // Reading: fills `size` bytes at `data` from the stream; writing: appends
    // `size` bytes from `data`. Running out of data throws EStreamEndOfData.
    virtual void serialBuffer(void* data, uint32_t size) = 0;
    // Current position in bytes (0 unless the stream knows better).
    virtual uint64_t getPos() { return 0; }
    // Bytes that can still be read; no limit unless the stream knows better.
    virtual uint64_t getBytesLeft() { return std::numeric_limits<uint64_t>::max(); }

    bool isReading() const { return m_reading; }
    bool isWriting() const { return !m_reading; }

    // One scalar of 1, 4 or 8 bytes, read in place or written.
    template <class T> void serial(T& value)
    {
        static_assert(
            isStreamScalar<T>::value,
            "stream scalars are bool, char, (u)int8_t, (u)int32_t, (u)int64_t, float or 4-byte enums");
        if constexpr (std::is_same<T, bool>::value)
        {
            uint8_t byte = value ? 1 : 0;
            serialBuffer(&byte, 1);
            value = byte != 0;
        }
        else
            serialBuffer(&value, sizeof(T));
    }

    // A 4-byte tag: written as given; read and discarded (never verified).
    void serialTag(uint32_t tag);

    // Writing puts the low byte of `current` and returns it; reading returns
    // the byte read and throws EVersionException when it exceeds `current`.
    int serialVersion(int current);

    // uint32 length, then the bytes without terminator.
    void serialString(std::string& text);

    // uint32 byte count, then the bytes as one block.
    void serialBytes(std::vector<uint8_t>& bytes);

    // A colour as four single bytes R, G, B, A; a 3x3 matrix as nine floats by
    // rows (the value types' own serial forms, util/rgba.h and util/matrix3.h).
    void serialRGBA(CRGBA& colour);
    void serialMatrix3(CMatrix3& matrix);

    // Polymorphic pointer (see the banner). Reading overwrites the pointer
    // without releasing or deleting what it held; a new object is handed to
    // the pointer before it reads its own data, so a failed read leaves it
    // with its owner. An object that is not a T, or nested too deep (see
    // setMaxReadDepth), throws EStreamFormat; an unknown class name throws the
    // class registry's exception.
    template <class T> void serialPtr(T*& pointer) { serialPtrInto<T>(pointer); }
    template <class T> void serialPtr(CSmartPtr<T>& pointer) { serialPtrInto<T>(pointer); }

    // A polymorphic pointer whose holder owns the object (every attribute
    // maker): the same bytes as serialPtr, but reading refuses with
    // EStreamFormat an id already met in this stream, since a second holder
    // (or an object holding itself) would delete it twice or recurse forever.
    // The system never writes an owned object twice.
    template <class T> void serialOwnedPtr(T*& pointer) { serialPtrInto<T>(pointer, true); }

    // A pointer back to an object its holder does not own (a group's system,
    // a bindable's group): the bytes of serialPtr, but the object must have
    // been met before in this stream, in both directions, so that no object
    // is made that nothing owns. Reading an id not met before, or writing an
    // object not written before, throws EStreamFormat naming `what`.
    template <class T> void serialBackPtr(T*& pointer, const char* what);

    // The id of an object made by other means (8 bytes); in both directions a
    // non-zero id is recorded for the object, so later pointers resolve to it.
    template <class T> void serialObjectId(T* object)
    {
        int64_t id = isReading() ? objectId(object) : writeId(object);
        serial(id);
        if (id != 0 && object)
            recordObject(id, object);
    }

    // uint32 count, then each element by its own encoding (serialValue).
    template <class T> void serialVector(std::vector<T>& items)
    {
        uint32_t count = static_cast<uint32_t>(items.size());
        serial(count);
        if (isReading())
        {
            checkReadCount(count, minEncodedSize<T>());
            items.resize(count);
        }
        for (T& item : items)
            serialValue(item);
    }

    // uint32 count, then (key, value) in ascending key order; reading stores
    // each value under its key (a repeated key overwrites the earlier value).
    template <class V> void serialStringMap(std::map<std::string, V>& items)
    {
        uint32_t count = static_cast<uint32_t>(items.size());
        serial(count);
        if (isReading())
        {
            checkReadCount(count, 4 + minEncodedSize<V>());
            for (uint32_t i = 0; i < count; ++i)
            {
                std::string key;
                serialString(key);
                serialValue(items[key]);
            }
        }
        else
        {
            for (auto& entry : items)
            {
                std::string key = entry.first;
                serialString(key);
                serialValue(entry.second);
            }
        }
    }

    template <class A, class B> void serialPair(A& first, B& second)
    {
        static_assert(sizeof(A) == 4 && sizeof(B) == 4, "pairs are two 4-byte values");
        serial(first);
        serial(second);
    }
    // Class version 0, then the two values.
    template <class A, class B> void serialVersionedPair(A& first, B& second)
    {
        serialVersion(0);
        serialPair(first, second);
    }

    // One value by its own encoding: a scalar, a string, a pointer, a vector,
    // a string map, a pair, or a class with a member serial(IMStream&).
    template <class T> void serialValue(T& value);

    // Refuses (EStreamEndOfData) a count read from data whose smallest encoding
    // (count x minElementSize bytes) exceeds the bytes left.
    void checkReadCount(uint64_t count, uint64_t minElementSize);

    // The smallest number of bytes one T can occupy in a stream.
    template <class T> static constexpr uint64_t minEncodedSize();

    // Object table. The id of an object is its (most derived) address widened
    // to 64 bits; 0 for null.
    template <class T> static int64_t objectId(const T* object)
    {
        if (!object)
            return 0;
        if constexpr (std::is_polymorphic<T>::value)
            return static_cast<int64_t>(reinterpret_cast<intptr_t>(dynamic_cast<const void*>(object)));
        else
            return static_cast<int64_t>(reinterpret_cast<intptr_t>(object));
    }
    bool hasObject(int64_t id) const { return m_objects.count(id) != 0; }
    // Records `object` under `id` (replacing an earlier record).
    template <class T> void recordObject(int64_t id, T* object);
    // The object recorded under `id` as a T; null when none is. An object of
    // another class throws EStreamFormat naming its class.
    template <class T> T* findObject(int64_t id) const;
    // Forgets every recorded object (and restarts sequential ids at 1), and
    // drops the references held for them.
    void clearObjects()
    {
        m_objects.clear();
        m_sequentialIds.clear();
        m_anonymousIds = 0;
        m_held.clear();
    }
    // Keeps one counted reference to `object` for as long as the stream can
    // hand it out (until clearObjects or the stream's end): an object recorded
    // by a reader that no holder has taken yet.
    void holdReference(CRefCounter* object) { m_held.emplace_back(object); }
    // Every recorded object that is a T (each once, in id order).
    template <class T> std::vector<T*> recordedObjectsOf() const;

    // Writing: ids from a counter instead of addresses (see the banner).
    void setSequentialIds(bool on) { m_useSequentialIds = on; }
    bool usesSequentialIds() const { return m_useSequentialIds; }
    // The id under which `object` is written: its address, or its sequential
    // id (a new one the first time it is asked for).
    template <class T> int64_t writeId(const T* object)
    {
        const int64_t address = objectId(object);
        if (!m_useSequentialIds || address == 0)
            return address;
        auto found = m_sequentialIds.find(address);
        if (found != m_sequentialIds.end())
            return found->second;
        const int64_t id = static_cast<int64_t>(m_sequentialIds.size()) + 1;
        m_sequentialIds.emplace(address, id);
        return id;
    }

    // Reading refuses (EStreamFormat) an object met inside more than this many
    // enclosing objects read through polymorphic pointers (the outermost
    // counts as depth 1), before creating it: nested makers read and fill
    // recursively, so unbounded nesting in data would exhaust the stack.
    // Writing counts the same way and refuses (EStreamFormat, "Can't write
    // ...") an object that a reader with the same limit would refuse, before
    // writing its id, so that nothing is written that cannot be read back.
    static constexpr uint32_t DefaultMaxReadDepth = 64;
    void setMaxReadDepth(uint32_t depth) { m_maxReadDepth = depth; }
    uint32_t getMaxReadDepth() const { return m_maxReadDepth; }
    // Objects being read (or written) through polymorphic pointers at this
    // moment (0 outside any, 1 inside the outermost one).
    uint32_t getReadDepth() const { return m_readDepth; }

    // Writing: an id for a record that stands for no object of its own; never
    // an object's address nor an id handed out before by this stream.
    int64_t anonymousId()
    {
        const int64_t key = -(++m_anonymousIds);
        if (!m_useSequentialIds)
            return key;
        const int64_t id = static_cast<int64_t>(m_sequentialIds.size()) + 1;
        m_sequentialIds.emplace(key, id);
        return id;
    }

protected:
    // Set by the concrete stream when it is opened or reset.
    void setReading(bool reading) { m_reading = reading; }

private:
    struct CObjectRecord
    {
        void* address;              // as the recorded static type
        const std::type_info* type; // that static type
        IStreamable* streamable;    // the same object's IStreamable part, if any
    };

    template <class T, class Holder> void serialPtrInto(Holder& pointer, bool owning = false);
    // Counts one level of object reading (or writing) for as long as it lives.
    class CReadDepthScope
    {
    public:
        explicit CReadDepthScope(IMStream& stream);
        ~CReadDepthScope() { --m_stream.m_readDepth; }
        CReadDepthScope(const CReadDepthScope&) = delete;
        CReadDepthScope& operator=(const CReadDepthScope&) = delete;

    private:
        IMStream& m_stream;
    };
    [[noreturn]] static void throwUnexpectedClass(const std::string& className);
    static std::string describe(const CObjectRecord& record);

    bool m_reading = false;
    uint32_t m_readDepth = 0;
    uint32_t m_maxReadDepth = DefaultMaxReadDepth;
    std::map<int64_t, CObjectRecord> m_objects;
    bool m_useSequentialIds = false;
    std::map<int64_t, int64_t> m_sequentialIds; // address -> written id
    int64_t m_anonymousIds = 0;
    std::vector<CSmartPtr<CRefCounter>> m_held;
};

IStreamable* createClassInstance(const std::string& className);

namespace StreamDetail
{
template <class T> struct isSmartPtr : std::false_type
{
};
template <class T> struct isSmartPtr<CSmartPtr<T>> : std::true_type
{
};
template <class T> struct isVector : std::false_type
{
};
template <class T, class A> struct isVector<std::vector<T, A>> : std::true_type
{
};
template <class T> struct isStringMap : std::false_type
{
};
template <class V, class C, class A> struct isStringMap<std::map<std::string, V, C, A>> : std::true_type
{
};
template <class T> struct isPair : std::false_type
{
};
template <class A, class B> struct isPair<std::pair<A, B>> : std::true_type
{
};
template <class T, class = void> struct hasSerialMember : std::false_type
{
};
template <class T>
struct hasSerialMember<T, std::void_t<decltype(std::declval<T&>().serial(std::declval<IMStream&>()))>>
    : std::true_type
{
};
} // namespace StreamDetail

template <class T> constexpr uint64_t IMStream::minEncodedSize()
{
    if constexpr (isStreamScalar<T>::value)
        return sizeof(T);
    else if constexpr (std::is_same<T, std::string>::value || StreamDetail::isVector<T>::value ||
                       StreamDetail::isStringMap<T>::value)
        return 4;
    else if constexpr (std::is_pointer<T>::value || StreamDetail::isSmartPtr<T>::value)
        return 8;
    else if constexpr (StreamDetail::isPair<T>::value)
        return minEncodedSize<typename T::first_type>() + minEncodedSize<typename T::second_type>();
    else
        return 1;
}

template <class T> void IMStream::serialValue(T& value)
{
    if constexpr (isStreamScalar<T>::value)
        serial(value);
    else if constexpr (std::is_same<T, std::string>::value)
        serialString(value);
    else if constexpr (std::is_pointer<T>::value)
        serialPtr(value);
    else if constexpr (StreamDetail::isSmartPtr<T>::value)
        serialPtr(value);
    else if constexpr (StreamDetail::isVector<T>::value)
        serialVector(value);
    else if constexpr (StreamDetail::isStringMap<T>::value)
        serialStringMap(value);
    else if constexpr (StreamDetail::isPair<T>::value)
    {
        serialValue(value.first);
        serialValue(value.second);
    }
    else
    {
        static_assert(StreamDetail::hasSerialMember<T>::value, "no stream encoding for this type");
        value.serial(*this);
    }
}

template <class T> void IMStream::recordObject(int64_t id, T* object)
{
    using U = std::remove_cv_t<T>;
    IStreamable* streamable = nullptr;
    if constexpr (std::is_base_of<IStreamable, U>::value)
        streamable = const_cast<U*>(object);
    else if constexpr (std::is_polymorphic<U>::value)
        streamable = dynamic_cast<IStreamable*>(const_cast<U*>(object));
    m_objects[id] = CObjectRecord{const_cast<U*>(object), &typeid(U), streamable};
}

template <class T> T* IMStream::findObject(int64_t id) const
{
    using U = std::remove_cv_t<T>;
    auto found = m_objects.find(id);
    if (found == m_objects.end())
        return nullptr;
    const CObjectRecord& record = found->second;
    if (*record.type == typeid(U))
        return static_cast<U*>(record.address);
    if constexpr (std::is_polymorphic<U>::value)
    {
        if (record.streamable)
        {
            if (U* object = dynamic_cast<U*>(record.streamable))
                return object;
        }
    }
    throwUnexpectedClass(describe(record));
}

template <class T> std::vector<T*> IMStream::recordedObjectsOf() const
{
    using U = std::remove_cv_t<T>;
    std::vector<T*> out;
    for (const auto& entry : m_objects)
    {
        const CObjectRecord& record = entry.second;
        U* object = nullptr;
        if (*record.type == typeid(U))
            object = static_cast<U*>(record.address);
        else if constexpr (std::is_polymorphic<U>::value)
        {
            if (record.streamable)
                object = dynamic_cast<U*>(record.streamable);
        }
        if (object && std::find(out.begin(), out.end(), object) == out.end())
            out.push_back(object);
    }
    return out;
}

template <class T> void IMStream::serialBackPtr(T*& pointer, const char* what)
{
    if (isWriting())
    {
        int64_t id = writeId(pointer);
        if (id != 0 && !hasObject(id))
            throw EStreamFormat(std::string("Can't write ") + what + ": it was not written before");
        serial(id);
        return;
    }
    int64_t id = 0;
    serial(id);
    if (id != 0 && !hasObject(id))
        throw EStreamFormat(std::string(what) + " (id " + std::to_string(id) + ") was not read before");
    pointer = id == 0 ? nullptr : findObject<T>(id);
}

template <class T, class Holder> void IMStream::serialPtrInto(Holder& pointer, bool owning)
{
    constexpr bool concrete = isConcreteStreamClass<T>::value;
    static_assert(concrete || std::is_base_of<IStreamable, T>::value,
                  "polymorphic stream pointers point to IStreamable classes");
    if (isWriting())
    {
        T* object = pointer;
        int64_t id = writeId(object);
        if (id == 0 || hasObject(id))
        {
            serial(id);
            return;
        }
        CReadDepthScope depth(*this);
        serial(id);
        if constexpr (concrete)
        {
            recordObject(id, object);
            object->serial(*this);
        }
        else
        {
            IStreamable* streamable = object;
            std::string className = streamable->getClassName();
            serialString(className);
            recordObject(id, object);
            streamable->serial(*this);
        }
        return;
    }

    int64_t id = 0;
    serial(id);
    if (id == 0)
    {
        pointer = nullptr;
        return;
    }
    if (hasObject(id))
    {
        if (owning)
            throw EStreamFormat("Owned object " + std::to_string(id) + " already read from this stream");
        pointer = findObject<T>(id);
        return;
    }
    CReadDepthScope depth(*this);
    if constexpr (concrete)
    {
        T* object = new T;
        recordObject(id, object);
        pointer = object;
        object->serial(*this);
    }
    else
    {
        std::string className;
        serialString(className);
        IStreamable* created = createClassInstance(className);
        if (!created)
        {
            pointer = nullptr;
            return;
        }
        T* object = dynamic_cast<T*>(created);
        if (!object)
        {
            delete created;
            throwUnexpectedClass(className);
        }
        recordObject(id, object);
        pointer = object;
        created->serial(*this);
    }
}
} // namespace Util
