// The framework reaches Xlib through a table of function pointers of its
// own (filled when it opens its display). Three of them are wrapped here:
// the property read behind "is this window minimised?", the pointer query,
// and the event read that tells when an earlier answer may be out of date.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "app/FrameworkXAnswers.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace studio
{
namespace
{
using ReadProperty = juce::X11Symbols::XGetWindowProperty;
using QueryPointer = juce::X11Symbols::XQueryPointer;
using ReadEvent = juce::X11Symbols::XNextEvent;

ReadProperty realReadProperty = nullptr;
QueryPointer realQueryPointer = nullptr;
ReadEvent realReadEvent = nullptr;
::Display* frameworkDisplay = nullptr;
::Atom wmState = None;
long asked = 0, shared = 0;

/** A WM_STATE reading of one window. */
struct StateAnswer
{
    ::Window window = 0;
    long length = 0;
    int result = 0;
    ::Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    std::vector<unsigned char> bytes;
    bool hasData = false;
};

/** Where the pointer was, asked of one window. */
struct PointerAnswer
{
    ::Window window = 0, root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    Bool result = False;
};

std::vector<StateAnswer> states;
std::optional<PointerAnswer> pointer;
bool endPosted = false;

// Xlib's KeyPress event type (the framework's headers take the name for a class of theirs).
constexpr int keyPressEvent = 2;

bool ours (::Display* d)
{
    return d == frameworkDisplay && juce::MessageManager::existsAndIsCurrentThread();
}

/** The stretch of work ends when the loop gets to posted calls again. */
void endStretchLater()
{
    if (endPosted)
        return;

    endPosted = true;
    juce::MessageManager::callAsync ([]
    {
        endPosted = false;
        states.clear();
        pointer.reset();
    });
}

size_t bytesOf (int format, unsigned long items)
{
    // Xlib hands 32-bit items out as longs.
    const size_t size = format == 32 ? sizeof (long) : format == 16 ? sizeof (short) : 1;
    return size * items;
}

int readProperty (::Display* d, ::Window w, ::Atom property, long offset, long length, Bool remove, ::Atom wanted,
                  ::Atom* type, int* format, unsigned long* items, unsigned long* after, unsigned char** data)
{
    const bool minimisedQuestion = wmState != None && property == wmState && wanted == wmState && offset == 0
                                   && remove == False && ours (d);

    if (! minimisedQuestion)
        return realReadProperty (d, w, property, offset, length, remove, wanted, type, format, items, after, data);

    for (const auto& a : states)
    {
        if (a.window != w || a.length != length)
            continue;

        unsigned char* copy = nullptr;

        if (a.hasData)
        {
            // Freed by the caller with XFree, as Xlib's own are (with the spare zero byte Xlib adds).
            copy = static_cast<unsigned char*> (std::calloc (a.bytes.size() + 1, 1));

            if (copy == nullptr)
                break;

            std::memcpy (copy, a.bytes.data(), a.bytes.size());
        }

        ++shared;
        *type = a.type;
        *format = a.format;
        *items = a.items;
        *after = a.after;
        *data = copy;
        return a.result;
    }

    ++asked;
    const auto result = realReadProperty (d, w, property, offset, length, remove, wanted, type, format, items, after, data);

    if (result != Success)
        return result;

    StateAnswer a;
    a.window = w;
    a.length = length;
    a.result = result;
    a.type = *type;
    a.format = *format;
    a.items = *items;
    a.after = *after;
    a.hasData = *data != nullptr;

    if (a.hasData)
        a.bytes.assign (*data, *data + bytesOf (*format, *items));

    states.push_back (std::move (a));
    endStretchLater();
    return result;
}

Bool queryPointer (::Display* d, ::Window w, ::Window* root, ::Window* child, int* rootX, int* rootY, int* x, int* y,
                   unsigned int* mask)
{
    if (! ours (d))
        return realQueryPointer (d, w, root, child, rootX, rootY, x, y, mask);

    if (! pointer.has_value() || pointer->window != w)
    {
        ++asked;
        PointerAnswer a;
        a.window = w;
        a.result = realQueryPointer (d, w, &a.root, &a.child, &a.rootX, &a.rootY, &a.x, &a.y, &a.mask);
        pointer = a;
        endStretchLater();
    }
    else
    {
        ++shared;
    }

    *root = pointer->root;
    *child = pointer->child;
    *rootX = pointer->rootX;
    *rootY = pointer->rootY;
    *x = pointer->x;
    *y = pointer->y;
    *mask = pointer->mask;
    return pointer->result;
}

int readEvent (::Display* d, XEvent* event)
{
    const auto result = realReadEvent (d, event);

    if (! ours (d))
        return result;

    switch (event->type)
    {
        case PropertyNotify:
            // The window manager changed a window's state: ask again.
            if (wmState != None && event->xproperty.atom == wmState)
                states.clear();
            break;

        case MotionNotify:
        case EnterNotify:
        case LeaveNotify:
        case ButtonPress:
        case ButtonRelease:
        case keyPressEvent:
        case KeyRelease:
            // The pointer moved, or its buttons or keys changed.
            pointer.reset();
            break;

        default:
            break;
    }

    return result;
}
}

void FrameworkXAnswers::install()
{
    if (isActive())
        return;

    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* symbols = juce::X11Symbols::getInstanceWithoutCreating();

    if (system == nullptr || symbols == nullptr || system->getDisplay() == nullptr)
        return;

    frameworkDisplay = system->getDisplay();

    {
        // The same name as the framework's: only if a window manager made it.
        juce::XWindowSystemUtilities::ScopedXLock lock;
        wmState = symbols->xInternAtom (frameworkDisplay, "WM_STATE", True);
    }

    realReadProperty = symbols->xGetWindowProperty;
    realQueryPointer = symbols->xQueryPointer;
    realReadEvent = symbols->xNextEvent;
    symbols->xGetWindowProperty = readProperty;
    symbols->xQueryPointer = queryPointer;
    symbols->xNextEvent = readEvent;
}

bool FrameworkXAnswers::isActive()
{
    return realReadProperty != nullptr;
}

long FrameworkXAnswers::serverQuestions()
{
    return asked;
}

long FrameworkXAnswers::sharedAnswers()
{
    return shared;
}
}
