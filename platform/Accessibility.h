#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <vector>

namespace studio::platform
{
/** Reading and driving another application's user interface through the
    desktop's accessibility service.

    The model is a tree of elements per application. Each element has named
    attributes and named actions. Names follow one vocabulary whatever the
    desktop underneath:

    roles ("AXRole"): AXApplication, AXWindow, AXGroup, AXSplitGroup,
        AXScrollArea, AXLayoutArea, AXLayoutItem, AXList, AXRow, AXCell,
        AXButton, AXPopUpButton, AXMenuButton, AXCheckBox, AXRadioButton,
        AXStaticText, AXTextField, AXSlider, AXMenuBar, AXMenuBarItem,
        AXMenu, AXMenuItem, AXTabGroup, AXToolbar, AXImage, AXUnknown.
    attributes: AXRole, AXSubrole, AXTitle, AXDescription, AXHelp, AXValue,
        AXIdentifier (text); AXChildren, AXWindows (elements); AXParent,
        AXFocusedUIElement (element); AXCloseButton (element, windows
        only: the title bar's close button); AXPosition (point, top-left corner
        on screen), AXSize (size as a point); AXFocused, AXSelected,
        AXEnabled (boolean); of an application also AXFocusedWindow (its
        focused window) and AXMenuBar (its menu bar), both elements.
    actions: AXPress, AXShowMenu, AXPick, AXCancel, plus any action the
        application names itself (passed through under its own name).

    A menu is an AXMenu element holding AXMenuItem children; a menu bar
    item or a menu item with a submenu has that AXMenu as its child.

    Every call returns one of the error codes below. Calls go to another
    process: each element has a messaging time-out (seconds) after which a
    call gives up with cannotComplete.

    Thread safety: the desktop implementation may be called from any
    thread; an element handle is not to be shared between threads while
    its time-out is changed.
*/
namespace accessibility
{
constexpr int success = 0;           ///< the call did what was asked
constexpr int failure = -25200;      ///< the call failed (no such attribute or action, element gone...)
constexpr int cannotComplete = -25204; ///< no answer within the messaging time-out

constexpr float defaultMessagingTimeout = 6.0f; ///< seconds, until setMessagingTimeout is called

/** How many round trips to other applications this process has made
    through the desktop's service: one per call sent on its own, one per
    group of calls sent together and answered together. */
long long roundTrips();
}

class AccessibleElement;
using AccessibleRef = std::shared_ptr<AccessibleElement>;

/** One attribute value: text, boolean, number, point (also used for a
    size), one element or a list of elements. */
struct AccessibleValue
{
    enum class Type { none, text, boolean, number, point, element, elements };

    Type type = Type::none;
    juce::String text;
    bool boolean = false;
    double number = 0.0;
    juce::Point<float> point;
    AccessibleRef element;
    std::vector<AccessibleRef> elements;

    static AccessibleValue ofText (const juce::String& t)      { AccessibleValue v; v.type = Type::text; v.text = t; return v; }
    static AccessibleValue ofBoolean (bool b)                   { AccessibleValue v; v.type = Type::boolean; v.boolean = b; return v; }
    static AccessibleValue ofNumber (double n)                  { AccessibleValue v; v.type = Type::number; v.number = n; return v; }
    static AccessibleValue ofPoint (juce::Point<float> p)       { AccessibleValue v; v.type = Type::point; v.point = p; return v; }
    static AccessibleValue ofElement (AccessibleRef e)          { AccessibleValue v; v.type = Type::element; v.element = std::move (e); return v; }
    static AccessibleValue ofElements (std::vector<AccessibleRef> e) { AccessibleValue v; v.type = Type::elements; v.elements = std::move (e); return v; }
};

/** One element of another application's interface. */
class AccessibleElement
{
public:
    virtual ~AccessibleElement() = default;

    /** Reads an attribute into value (left as Type::none on failure). */
    virtual int attribute (const juce::String& name, AccessibleValue& value) = 0;

    /** The names of the actions the element offers (empty on failure). */
    virtual int actionNames (juce::StringArray& names) = 0;

    /** Performs a named action. */
    virtual int performAction (const juce::String& name) = 0;

    /** How long calls on this element wait for the application, in seconds. */
    virtual void setMessagingTimeout (float seconds) = 0;

    /** True when both handles denote the same element of the same application. */
    virtual bool isSameElement (const AccessibleElement& other) const = 0;

    /** The process id of the application the element belongs to. */
    virtual int processId() const = 0;

    /** A view of this element for one walk: its reads, and those of every
        element reached from it, come from one read of the application's
        whole interface taken now (role, title, description, states,
        children), and any other attribute is read at most once and then
        kept. Its AXChildren leave out a closed pop-up's entries (the list
        of a drop-down that is not showing); everything else that is not
        showing (rows scrolled out of view) is part of the window. Actions still
        go to the application. Null where the desktop has no such read;
        the walk then reads the element itself. */
    virtual std::shared_ptr<AccessibleElement> snapshot() { return {}; }

    /** On a snapshot: reads through it (this element's and every element's
        reached from it) that would go on past this time, on the framework's
        high-resolution millisecond counter, give up then, also a read that
        answers many elements at once. No effect on other elements. */
    virtual void setDeadline (double millisecondCounter) { juce::ignoreUnused (millisecondCounter); }
};

/** The desktop's accessibility service. */
class Accessibility
{
public:
    virtual ~Accessibility() = default;

    /** The application element (role AXApplication) of a process; null when
        the process shows no accessible interface. */
    virtual AccessibleRef application (int pid) = 0;
};

/** AT-SPI: the accessibility bus of the user's session (its address from
    $AT_SPI_BUS_ADDRESS, else from the session bus's org.a11y.Bus). The
    application element is the AT-SPI application whose bus connection
    belongs to that process id; roles, states and actions are translated
    into the vocabulary above (see Accessibility_atspi.cpp for the table).
    No application when the bus cannot be reached. */
std::shared_ptr<Accessibility> makeAccessibility();
}
