// The class registry: class name -> creator of a new, default-constructed
// object. Each deliverable has its own registry, filled at start-up before any
// stream is read and only read afterwards. Names are case-sensitive.
#pragma once

#include "util/streamable.h"

#include <string>
#include <vector>

namespace Util
{
// Allocates one new object of its class and returns its IStreamable part; the
// caller owns the object.
using ClassCreator = IStreamable* (*)();

// Stores the creator under the name, replacing an earlier one silently.
void registerClass(const std::string& className, ClassCreator creator);

// What the name's creator returns (null when it returns null). An unknown
// name throws std::runtime_error "Unknow class :" followed by the name (as
// Util::quoteForMessage shows it: a damaged name is escaped and cut short).
IStreamable* createClassInstance(const std::string& className);

// Every registered name, in the order of its first registration.
std::vector<std::string> getRegisteredClassNames();
} // namespace Util
