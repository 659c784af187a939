/*
 * Lets GoogleTest print framework values readably; it finds PrintTo by argument-dependent lookup,
 * so these overloads must live in the juce namespace.
 */
#pragma once

// Readable failure messages for framework types.

#include <juce_core/juce_core.h>

#include <ostream>

namespace juce
{
inline void PrintTo (const String& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo (const StringArray& a, std::ostream* os) { *os << "[" << a.joinIntoString (" | ").toStdString() << "]"; }
inline void PrintTo (const File& f, std::ostream* os) { *os << f.getFullPathName().toStdString(); }
}
