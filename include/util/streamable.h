// Objects that can be named by class and written to / read from a stream.
//
// Every class that can stand behind a polymorphic stream pointer overrides
// both operations and is registered under the same name in the class registry
// (util/class_registry.h).
#pragma once

#include <string>

namespace Util
{
class IMStream;

class IClassable
{
public:
    virtual ~IClassable() = default;
    // The name written before the object's data; empty unless overridden.
    virtual std::string getClassName() const { return std::string(); }
};

class IStreamable : public IClassable
{
public:
    // Reads or writes the object, as the stream's reading flag says. Does
    // nothing unless overridden.
    virtual void serial(IMStream& stream) {}
};
} // namespace Util
