#pragma once

#include <juce_core/juce_core.h>

namespace studio
{
/** Whether two values would be written as the same JSON text: the same kind
    of value at every place (a whole number and a fraction differ, as their
    texts do), equal values, objects with the same keys in the same order.
    Walks both without building any text, so the state push can ask it ten
    times a second. */
inline bool sameJson (const juce::var& a, const juce::var& b)
{
    // Before objects: the framework counts an array as an object too.
    if (a.isArray() || b.isArray())
    {
        auto* x = a.getArray();
        auto* y = b.getArray();

        if (x == nullptr || y == nullptr || x->size() != y->size())
            return false;

        for (int i = 0; i < x->size(); ++i)
            if (! sameJson (x->getReference (i), y->getReference (i)))
                return false;

        return true;
    }

    if (a.isObject() || b.isObject())
    {
        auto* x = a.getDynamicObject();
        auto* y = b.getDynamicObject();

        if (! a.isObject() || ! b.isObject() || (x == nullptr) != (y == nullptr))
            return false;

        if (x == nullptr)
            return true;

        const auto& left = x->getProperties();
        const auto& right = y->getProperties();

        if (left.size() != right.size())
            return false;

        for (int i = 0; i < left.size(); ++i)
            if (left.getName (i) != right.getName (i) || ! sameJson (*left.getVarPointerAt (i), *right.getVarPointerAt (i)))
                return false;

        return true;
    }

    const auto kind = [] (const juce::var& v)
    {
        return v.isVoid() ? 0 : v.isUndefined() ? 8 : v.isBool() ? 1 : v.isInt() ? 2 : v.isInt64() ? 3
             : v.isDouble() ? 4 : v.isString() ? 5 : v.isBinaryData() ? 6 : 7;
    };

    const auto k = kind (a);

    if (k != kind (b))
        return false;

    switch (k)
    {
        case 0:
        case 8:  return true;
        case 4:  return (double) a == (double) b;
        case 5:  return a.toString() == b.toString();
        case 6:  return *a.getBinaryData() == *b.getBinaryData();
        case 7:  return true; // methods are written as nothing
        default: return a == b;
    }
}
}
