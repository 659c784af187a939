#include "platform/Accessibility.h"
#include "platform/TopLevelWindows.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <climits>
#include <cstring>
#include <functional>
#include <mutex>

// The AT-SPI view of an application, presented in the element model of
// Accessibility.h.
//
// Roles: frame, window, dialog, alert, file chooser -> AXWindow; panel,
// filler, section, grouping, form, internal frame, root pane, glass pane,
// option pane, viewport... (containers) -> AXGroup; split pane ->
// AXSplitGroup; scroll pane -> AXScrollArea; layered pane -> AXLayoutArea;
// list, list box, tree, table, tree table -> AXList; list item, table row,
// tree item -> AXRow; table cell -> AXCell; push button -> AXButton; push
// button menu -> AXMenuButton; combo box -> AXPopUpButton; check box,
// toggle button -> AXCheckBox; radio button -> AXRadioButton; label,
// static, caption, heading, paragraph, accelerator label -> AXStaticText;
// text, entry, password text, spin button -> AXTextField; slider, dial ->
// AXSlider; menu bar -> AXMenuBar; menu item, check/radio/tearoff menu
// item -> AXMenuItem; page tab list -> AXTabGroup; tool bar -> AXToolbar;
// image, icon -> AXImage; application -> AXApplication; else AXUnknown.
// AXSubrole is the AT-SPI role name itself (e.g. "push button").
//
// Menus: AT-SPI folds a submenu into the item that opens it (an object of
// role "menu" whose children are the submenu's items). Here such an item
// is an AXMenuItem (an AXMenuBarItem inside a menu bar) with one child, an
// AXMenu that holds the items; a "menu" object that is not inside a menu or
// menu bar is a menu itself (AXMenu). A pop-up window whose only child is a
// menu is presented as that menu, a child of the application.
//
// Attributes: AXTitle = name, AXDescription = description, AXHelp = the
// object attribute "help" when present, AXValue = the text of a text
// object, else the current value of a value object (a number),
// AXIdentifier = accessible id, AXPosition/AXSize = screen extents,
// AXFocused/AXSelected/AXEnabled = the focused/selected/enabled states,
// AXWindows = the application's window children, AXFocusedUIElement = the
// focused element found by a bounded walk through the showing elements.
// A combo box's AXValue is the name of its selected entry (AT-SPI's
// selection); a window's AXCloseButton is a button standing for its title
// bar's close button (see the block "Close buttons" below).
// AXFocusedWindow (application) = its window with the active state;
// AXMenuBar (application) = the first menu bar within four levels of its
// windows, the active window's first.
//
// Actions: click, press, activate, toggle, jump -> AXPress; showmenu,
// menu, popup -> AXShowMenu; any other action keeps its own name.
//
// The protocol is spoken directly over the accessibility bus (GDBus): each
// call carries the element's messaging time-out, and nothing is cached, so
// every read is the application's current answer. (The AT-SPI client
// library keeps a cache that is only as fresh as the signals it has seen,
// and with its cache off its signal handlers call back into the bus while
// a call waits for its reply, which dead-locks the connection.) A call that
// ends without a reply in time gives cannotComplete.

namespace studio::platform
{
namespace
{
const char* const accessibleInterface = "org.a11y.atspi.Accessible";
const char* const nullPath = "/org/a11y/atspi/null";

/** The accessibility bus, connected once; null when there is none. */
GDBusConnection* bus()
{
    static std::mutex lock;
    static GDBusConnection* connection = nullptr;
    static bool tried = false;
    const std::lock_guard<std::mutex> guard (lock);

    if (tried)
        return connection;

    tried = true;
    GError* error = nullptr;
    juce::String address (std::getenv ("AT_SPI_BUS_ADDRESS"));

    if (address.isEmpty())
    {
        if (auto* session = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, &error))
        {
            if (auto* reply = g_dbus_connection_call_sync (session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                           nullptr, G_VARIANT_TYPE ("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error))
            {
                const gchar* text = nullptr;
                g_variant_get (reply, "(&s)", &text);
                address = juce::String (juce::CharPointer_UTF8 (text));
                g_variant_unref (reply);
            }

            g_object_unref (session);
        }

        g_clear_error (&error);
    }

    if (address.isNotEmpty())
        connection = g_dbus_connection_new_for_address_sync (address.toRawUTF8(),
                                                             (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                                                                     | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                             nullptr, nullptr, &error);

    g_clear_error (&error);
    return connection;
}

int codeOf (GError*& error)
{
    if (error == nullptr)
        return accessibility::success;

    const bool timedOut = g_error_matches (error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)
                       || g_error_matches (error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)
                       || g_error_matches (error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT)
                       || g_error_matches (error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT);
    g_clear_error (&error);
    return timedOut ? accessibility::cannotComplete : accessibility::failure;
}

/** One object of one application on the bus. */
struct Object
{
    std::string name, path;

    bool isNull() const { return name.empty() || path.empty() || path == nullPath; }
    bool operator== (const Object& o) const { return name == o.name && path == o.path; }
};

/** A method call; the reply (owned by the caller) or null with the code set. */
GVariant* call (const Object& o, const char* interface, const char* method, GVariant* args, const char* replyType,
                float timeout, int& code)
{
    auto* connection = bus();

    if (connection == nullptr || o.isNull())
    {
        if (args != nullptr)
            g_variant_unref (g_variant_ref_sink (args));

        code = accessibility::failure;
        return nullptr;
    }

    GError* error = nullptr;
    auto* reply = g_dbus_connection_call_sync (connection, o.name.c_str(), o.path.c_str(), interface, method, args,
                                               replyType != nullptr ? G_VARIANT_TYPE (replyType) : nullptr,
                                               G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                               juce::jlimit (1, 600000, (int) std::lround (timeout * 1000.0f)), nullptr, &error);
    code = codeOf (error);
    return reply;
}

/** A property of an interface, unboxed (owned by the caller), or null. */
GVariant* property (const Object& o, const char* interface, const char* name, float timeout, int& code)
{
    auto* reply = call (o, "org.freedesktop.DBus.Properties", "Get", g_variant_new ("(ss)", interface, name), "(v)", timeout, code);

    if (reply == nullptr)
        return nullptr;

    GVariant* value = nullptr;
    g_variant_get (reply, "(v)", &value);
    g_variant_unref (reply);
    return value;
}

juce::String stringProperty (const Object& o, const char* interface, const char* name, float timeout, int& code)
{
    auto* v = property (o, interface, name, timeout, code);

    if (v == nullptr)
        return {};

    juce::String result;

    if (g_variant_is_of_type (v, G_VARIANT_TYPE_STRING))
        result = juce::String (juce::CharPointer_UTF8 (g_variant_get_string (v, nullptr)));
    else
        code = accessibility::failure;

    g_variant_unref (v);
    return result;
}

Object objectOf (GVariant* so)
{
    const gchar* name = nullptr;
    const gchar* path = nullptr;
    g_variant_get (so, "(&s&o)", &name, &path);
    return { name != nullptr ? name : "", path != nullptr ? path : "" };
}

AtspiRole roleOf (const Object& o, float timeout, int& code)
{
    auto* reply = call (o, accessibleInterface, "GetRole", nullptr, "(u)", timeout, code);

    if (reply == nullptr)
        return ATSPI_ROLE_INVALID;

    guint32 role = 0;
    g_variant_get (reply, "(u)", &role);
    g_variant_unref (reply);
    return (AtspiRole) role;
}

Object parentOf (const Object& o, float timeout)
{
    int code = 0;
    auto* v = property (o, accessibleInterface, "Parent", timeout, code);

    if (v == nullptr)
        return {};

    Object parent;

    if (g_variant_is_of_type (v, G_VARIANT_TYPE ("(so)")))
        parent = objectOf (v);

    g_variant_unref (v);
    return parent;
}

std::vector<Object> childrenOf (const Object& o, float timeout, int& code)
{
    std::vector<Object> result;
    auto* reply = call (o, accessibleInterface, "GetChildren", nullptr, "(a(so))", timeout, code);

    if (reply == nullptr)
        return result;

    GVariant* list = g_variant_get_child_value (reply, 0);
    const auto n = g_variant_n_children (list);

    for (gsize i = 0; i < n; ++i)
    {
        auto* item = g_variant_get_child_value (list, i);
        const auto child = objectOf (item);
        g_variant_unref (item);

        if (! child.isNull())
            result.push_back (child);
    }

    g_variant_unref (list);
    g_variant_unref (reply);
    return result;
}

/** The state bits; false with the code set on failure. */
bool statesOf (const Object& o, float timeout, guint32 (&bits)[2], int& code)
{
    bits[0] = bits[1] = 0;
    auto* reply = call (o, accessibleInterface, "GetState", nullptr, "(au)", timeout, code);

    if (reply == nullptr)
        return false;

    GVariant* list = g_variant_get_child_value (reply, 0);

    for (gsize i = 0; i < 2 && i < g_variant_n_children (list); ++i)
    {
        auto* word = g_variant_get_child_value (list, i);
        bits[i] = g_variant_get_uint32 (word);
        g_variant_unref (word);
    }

    g_variant_unref (list);
    g_variant_unref (reply);
    return true;
}

bool hasState (const guint32 (&bits)[2], AtspiStateType state)
{
    const auto n = (unsigned) state;
    return n < 64 && (bits[n / 32] & (1u << (n % 32))) != 0;
}

const char* roleName (AtspiRole role)
{
    switch (role)
    {
        case ATSPI_ROLE_APPLICATION: return "AXApplication";
        case ATSPI_ROLE_FRAME: case ATSPI_ROLE_WINDOW: case ATSPI_ROLE_DIALOG:
        case ATSPI_ROLE_ALERT: case ATSPI_ROLE_FILE_CHOOSER: return "AXWindow";
        case ATSPI_ROLE_SPLIT_PANE: return "AXSplitGroup";
        case ATSPI_ROLE_SCROLL_PANE: return "AXScrollArea";
        case ATSPI_ROLE_LAYERED_PANE: return "AXLayoutArea";
        case ATSPI_ROLE_LIST: case ATSPI_ROLE_LIST_BOX: case ATSPI_ROLE_TREE:
        case ATSPI_ROLE_TABLE: case ATSPI_ROLE_TREE_TABLE: return "AXList";
        case ATSPI_ROLE_LIST_ITEM: case ATSPI_ROLE_TABLE_ROW: case ATSPI_ROLE_TREE_ITEM: return "AXRow";
        case ATSPI_ROLE_TABLE_CELL: return "AXCell";
        case ATSPI_ROLE_PUSH_BUTTON: return "AXButton";
        case ATSPI_ROLE_PUSH_BUTTON_MENU: return "AXMenuButton";
        case ATSPI_ROLE_COMBO_BOX: return "AXPopUpButton";
        case ATSPI_ROLE_CHECK_BOX: case ATSPI_ROLE_TOGGLE_BUTTON: return "AXCheckBox";
        case ATSPI_ROLE_RADIO_BUTTON: return "AXRadioButton";
        case ATSPI_ROLE_LABEL: case ATSPI_ROLE_STATIC: case ATSPI_ROLE_CAPTION: case ATSPI_ROLE_HEADING:
        case ATSPI_ROLE_PARAGRAPH: case ATSPI_ROLE_ACCELERATOR_LABEL: return "AXStaticText";
        case ATSPI_ROLE_TEXT: case ATSPI_ROLE_ENTRY: case ATSPI_ROLE_PASSWORD_TEXT:
        case ATSPI_ROLE_SPIN_BUTTON: return "AXTextField";
        case ATSPI_ROLE_SLIDER: case ATSPI_ROLE_DIAL: return "AXSlider";
        case ATSPI_ROLE_MENU_BAR: return "AXMenuBar";
        case ATSPI_ROLE_MENU_ITEM: case ATSPI_ROLE_CHECK_MENU_ITEM: case ATSPI_ROLE_RADIO_MENU_ITEM:
        case ATSPI_ROLE_TEAROFF_MENU_ITEM: return "AXMenuItem";
        case ATSPI_ROLE_MENU: case ATSPI_ROLE_POPUP_MENU: return "AXMenu";
        case ATSPI_ROLE_PAGE_TAB_LIST: return "AXTabGroup";
        case ATSPI_ROLE_TOOL_BAR: return "AXToolbar";
        case ATSPI_ROLE_IMAGE: case ATSPI_ROLE_ICON: return "AXImage";
        case ATSPI_ROLE_PANEL: case ATSPI_ROLE_FILLER: case ATSPI_ROLE_SECTION: case ATSPI_ROLE_GROUPING:
        case ATSPI_ROLE_FORM: case ATSPI_ROLE_INTERNAL_FRAME: case ATSPI_ROLE_ROOT_PANE:
        case ATSPI_ROLE_GLASS_PANE: case ATSPI_ROLE_OPTION_PANE: case ATSPI_ROLE_VIEWPORT:
        case ATSPI_ROLE_PAGE_TAB: case ATSPI_ROLE_STATUS_BAR: case ATSPI_ROLE_HEADER:
        case ATSPI_ROLE_FOOTER: case ATSPI_ROLE_DOCUMENT_FRAME: case ATSPI_ROLE_EMBEDDED:
        case ATSPI_ROLE_LANDMARK: case ATSPI_ROLE_ARTICLE: return "AXGroup";
        default: return "AXUnknown";
    }
}

bool isWindowRole (AtspiRole r)
{
    return r == ATSPI_ROLE_FRAME || r == ATSPI_ROLE_WINDOW || r == ATSPI_ROLE_DIALOG
        || r == ATSPI_ROLE_ALERT || r == ATSPI_ROLE_FILE_CHOOSER;
}

bool isMenuRole (AtspiRole r) { return r == ATSPI_ROLE_MENU || r == ATSPI_ROLE_POPUP_MENU; }

/** How an object shows in the model. */
enum class Shape
{
    plain,       ///< as its role says
    submenuItem, ///< a "menu" inside a menu or menu bar: an item with a submenu child
    submenu,     ///< the AXMenu child of such an item (same object, other face)
    foldedPopup  ///< a pop-up window holding only a menu: shown as that menu
};

class AtspiElement final : public AccessibleElement
{
public:
    AtspiElement (Object o, Shape s, int pidOfApp, float t, bool app = false)
        : object (std::move (o)), shape (s), pid (pidOfApp), isApplication (app), timeout (t) {}

    int attribute (const juce::String& name, AccessibleValue& value) override
    {
        value = {};
        int code = accessibility::success;

        if (name == "AXRole")
            return roleText (value);

        if (name == "AXSubrole")
        {
            auto* reply = call (object, accessibleInterface, "GetRoleName", nullptr, "(s)", timeout, code);

            if (reply == nullptr)
                return code;

            const gchar* text = nullptr;
            g_variant_get (reply, "(&s)", &text);
            value = AccessibleValue::ofText (juce::String (juce::CharPointer_UTF8 (text)));
            g_variant_unref (reply);
            return accessibility::success;
        }

        if (name == "AXTitle" || name == "AXDescription" || name == "AXIdentifier")
        {
            if (shape == Shape::submenu && name != "AXTitle")
                return value = AccessibleValue::ofText ({}), accessibility::success;

            const auto* key = name == "AXTitle" ? "Name" : (name == "AXDescription" ? "Description" : "AccessibleId");
            const auto text = stringProperty (object, accessibleInterface, key, timeout, code);

            if (code == accessibility::success)
                value = AccessibleValue::ofText (text);

            return code;
        }

        if (name == "AXHelp")
        {
            auto* reply = call (object, accessibleInterface, "GetAttributes", nullptr, "(a{ss})", timeout, code);

            if (reply == nullptr)
                return code;

            GVariant* map = g_variant_get_child_value (reply, 0);
            const gchar* help = nullptr;

            if (g_variant_lookup (map, "help", "&s", &help))
                value = AccessibleValue::ofText (juce::String (juce::CharPointer_UTF8 (help)));

            g_variant_unref (map);
            g_variant_unref (reply);
            return value.type == AccessibleValue::Type::text ? accessibility::success : accessibility::failure;
        }

        if (name == "AXValue")
            return valueOf (value);

        if (name == "AXCloseButton")
            return closeButton (value);

        if (name == "AXChildren")
            return children (value);

        if (name == "AXParent")
            return parent (value);

        if (name == "AXWindows")
            return windows (value);

        if (name == "AXFocusedUIElement")
            return focused (value);

        // Application attributes used to drive a DAW's main window.
        if (name == "AXFocusedWindow")
            return focusedWindow (value);

        if (name == "AXMenuBar")
            return menuBar (value);

        if (name == "AXPosition" || name == "AXSize")
        {
            if (shape == Shape::submenu || isApplication)
                return accessibility::failure;

            auto* reply = call (object, "org.a11y.atspi.Component", "GetExtents", g_variant_new ("(u)", (guint32) ATSPI_COORD_TYPE_SCREEN),
                                "((iiii))", timeout, code);

            if (reply == nullptr)
                return code;

            gint32 x = 0, y = 0, w = 0, h = 0;
            g_variant_get (reply, "((iiii))", &x, &y, &w, &h);
            g_variant_unref (reply);
            value = AccessibleValue::ofPoint (name == "AXPosition" ? juce::Point<float> ((float) x, (float) y)
                                                                    : juce::Point<float> ((float) w, (float) h));
            return accessibility::success;
        }

        if (name == "AXFocused" || name == "AXSelected" || name == "AXEnabled")
        {
            guint32 bits[2];

            if (! statesOf (object, timeout, bits, code))
                return code;

            if (hasState (bits, ATSPI_STATE_DEFUNCT))
                return accessibility::failure;

            const auto state = name == "AXFocused" ? ATSPI_STATE_FOCUSED
                             : name == "AXSelected" ? ATSPI_STATE_SELECTED : ATSPI_STATE_ENABLED;
            value = AccessibleValue::ofBoolean (hasState (bits, state));
            return accessibility::success;
        }

        return accessibility::failure;
    }

    int actionNames (juce::StringArray& names) override
    {
        std::vector<int> indices;
        return readActions (names, indices);
    }

    int performAction (const juce::String& name) override
    {
        juce::StringArray names;
        std::vector<int> indices;

        if (const auto code = readActions (names, indices); code != accessibility::success)
            return code;

        const auto at = names.indexOf (name);

        if (at < 0)
            return accessibility::failure;

        int code = 0;
        auto* reply = call (object, "org.a11y.atspi.Action", "DoAction", g_variant_new ("(i)", (gint32) indices[(size_t) at]),
                            "(b)", timeout, code);

        if (reply == nullptr)
            return code;

        gboolean done = FALSE;
        g_variant_get (reply, "(b)", &done);
        g_variant_unref (reply);
        return done ? accessibility::success : accessibility::failure;
    }

    void setMessagingTimeout (float seconds) override { timeout = seconds; }

    bool isSameElement (const AccessibleElement& other) const override
    {
        const auto* o = dynamic_cast<const AtspiElement*> (&other);
        return o != nullptr && o->object == object && (o->shape == Shape::submenu) == (shape == Shape::submenu);
    }

    int processId() const override { return pid; }

    Object object;
    Shape shape;
    int pid;
    bool isApplication;
    float timeout;

private:
    AccessibleRef make (const Object& o, Shape s, bool app = false) const
    {
        return std::make_shared<AtspiElement> (o, s, pid, timeout, app);
    }

    /** Wraps an object of unknown shape. */
    AccessibleRef wrap (const Object& o) const
    {
        int code = 0;
        auto kind = Shape::plain;
        const auto role = roleOf (o, timeout, code);

        if (role == ATSPI_ROLE_APPLICATION)
            return make (o, Shape::plain, true);

        if (isMenuRole (role))
        {
            const auto parentRole = roleOf (parentOf (o, timeout), timeout, code);

            if (isMenuRole (parentRole) || parentRole == ATSPI_ROLE_MENU_BAR)
                kind = Shape::submenuItem;
        }

        return make (o, kind);
    }

    int roleText (AccessibleValue& value)
    {
        if (isApplication)
            return value = AccessibleValue::ofText ("AXApplication"), accessibility::success;

        if (shape == Shape::submenu || shape == Shape::foldedPopup)
            return value = AccessibleValue::ofText ("AXMenu"), accessibility::success;

        int code = 0;
        const auto role = roleOf (object, timeout, code);

        if (code != accessibility::success)
            return code;

        if (shape == Shape::submenuItem)
        {
            const auto parentRole = roleOf (parentOf (object, timeout), timeout, code);
            value = AccessibleValue::ofText (parentRole == ATSPI_ROLE_MENU_BAR ? "AXMenuBarItem" : "AXMenuItem");
            return accessibility::success;
        }

        value = AccessibleValue::ofText (roleName (role));
        return accessibility::success;
    }

    int valueOf (AccessibleValue& value)
    {
        if (shape == Shape::submenu || isApplication)
            return accessibility::failure;

        int code = 0;
        auto* reply = call (object, accessibleInterface, "GetInterfaces", nullptr, "(as)", timeout, code);

        if (reply == nullptr)
            return code;

        bool text = false, number = false, selection = false;
        GVariant* list = g_variant_get_child_value (reply, 0);

        for (gsize i = 0; i < g_variant_n_children (list); ++i)
        {
            auto* item = g_variant_get_child_value (list, i);
            const juce::String name (g_variant_get_string (item, nullptr));
            text = text || name == "org.a11y.atspi.Text";
            number = number || name == "org.a11y.atspi.Value";
            selection = selection || name == "org.a11y.atspi.Selection";
            g_variant_unref (item);
        }

        g_variant_unref (list);
        g_variant_unref (reply);

        if (text)
        {
            auto* got = call (object, "org.a11y.atspi.Text", "GetText", g_variant_new ("(ii)", 0, -1), "(s)", timeout, code);

            if (got == nullptr)
                return code;

            const gchar* s = nullptr;
            g_variant_get (got, "(&s)", &s);
            value = AccessibleValue::ofText (juce::String (juce::CharPointer_UTF8 (s)));
            g_variant_unref (got);
            return accessibility::success;
        }

        if (number)
        {
            auto* v = property (object, "org.a11y.atspi.Value", "CurrentValue", timeout, code);

            if (v == nullptr)
                return code;

            value = AccessibleValue::ofNumber (g_variant_is_of_type (v, G_VARIANT_TYPE_DOUBLE) ? g_variant_get_double (v) : 0.0);
            g_variant_unref (v);
            return accessibility::success;
        }

        if (selection)
            return selectedEntry (value);

        return accessibility::failure;
    }

    // ---- Pop-up values and close buttons ----------------------------------

    /** A combo box's value: the name of its selected entry. */
    int selectedEntry (AccessibleValue& value)
    {
        int code = 0;

        if (roleOf (object, timeout, code) != ATSPI_ROLE_COMBO_BOX)
            return code != accessibility::success ? code : accessibility::failure;

        auto* reply = call (object, "org.a11y.atspi.Selection", "GetSelectedChild", g_variant_new ("(i)", 0), "((so))",
                            timeout, code);

        if (reply == nullptr)
            return code;

        auto* inner = g_variant_get_child_value (reply, 0);
        const auto entry = objectOf (inner);
        g_variant_unref (inner);
        g_variant_unref (reply);

        if (entry.isNull())
            return accessibility::failure;

        const auto name = stringProperty (entry, accessibleInterface, "Name", timeout, code);

        if (code == accessibility::success)
            value = AccessibleValue::ofText (name);

        return code;
    }

    /** A window's close button: pressing it asks the window manager to close
        the process's top-level window of the same title. */
    int closeButton (AccessibleValue& value)
    {
        int code = 0;

        if (shape != Shape::plain || isApplication || ! isWindowRole (roleOf (object, timeout, code)))
            return code != accessibility::success ? code : accessibility::failure;

        const auto title = stringProperty (object, accessibleInterface, "Name", timeout, code);

        if (code != accessibility::success)
            return code;

        value = AccessibleValue::ofElement (std::make_shared<CloseButton> (object, pid, title));
        return accessibility::success;
    }

    class CloseButton final : public AccessibleElement
    {
    public:
        CloseButton (Object w, int p, juce::String t) : window (std::move (w)), pid (p), title (std::move (t)) {}

        int attribute (const juce::String& name, AccessibleValue& value) override
        {
            value = {};

            if (name == "AXRole")
                return value = AccessibleValue::ofText ("AXButton"), accessibility::success;

            if (name == "AXSubrole")
                return value = AccessibleValue::ofText ("AXCloseButton"), accessibility::success;

            return accessibility::failure;
        }

        int actionNames (juce::StringArray& names) override
        {
            names = { "AXPress" };
            return accessibility::success;
        }

        int performAction (const juce::String& name) override
        {
            return name == "AXPress" && closeTopLevelWindow (pid, title) ? accessibility::success : accessibility::failure;
        }

        void setMessagingTimeout (float) override {}

        bool isSameElement (const AccessibleElement& other) const override
        {
            const auto* o = dynamic_cast<const CloseButton*> (&other);
            return o != nullptr && o->window == window;
        }

        int processId() const override { return pid; }

    private:
        Object window;
        int pid;
        juce::String title;
    };

    int children (AccessibleValue& value)
    {
        if (shape == Shape::submenuItem)
            return value = AccessibleValue::ofElements ({ make (object, Shape::submenu) }), accessibility::success;

        int code = 0;
        const auto source = shape == Shape::foldedPopup ? menuOfPopup() : object;
        const auto kids = childrenOf (source, timeout, code);

        if (code != accessibility::success)
            return code;

        const auto ownRole = shape == Shape::plain && ! isApplication ? roleOf (object, timeout, code) : ATSPI_ROLE_INVALID;
        const bool insideMenu = shape == Shape::submenu || shape == Shape::foldedPopup || isMenuRole (ownRole);
        const bool inMenuBar = ownRole == ATSPI_ROLE_MENU_BAR;
        std::vector<AccessibleRef> elements;

        for (const auto& kid : kids)
        {
            if (isApplication && isPopup (kid))
            {
                elements.push_back (make (kid, Shape::foldedPopup));
                continue;
            }

            const auto role = (insideMenu || inMenuBar) ? roleOf (kid, timeout, code) : ATSPI_ROLE_INVALID;
            elements.push_back (make (kid, isMenuRole (role) ? Shape::submenuItem : Shape::plain));
        }

        value = AccessibleValue::ofElements (std::move (elements));
        return accessibility::success;
    }

    /** A pop-up window that holds nothing but a menu. */
    bool isPopup (const Object& o) const
    {
        int code = 0;

        if (roleOf (o, timeout, code) != ATSPI_ROLE_WINDOW)
            return false;

        const auto inner = childrenOf (o, timeout, code);
        return inner.size() == 1 && isMenuRole (roleOf (inner.front(), timeout, code));
    }

    Object menuOfPopup() const
    {
        int code = 0;
        const auto inner = childrenOf (object, timeout, code);
        return inner.size() == 1 ? inner.front() : Object();
    }

    int parent (AccessibleValue& value)
    {
        if (shape == Shape::submenu)
            return value = AccessibleValue::ofElement (make (object, Shape::submenuItem)), accessibility::success;

        if (isApplication)
            return accessibility::failure;

        const auto up = parentOf (object, timeout);

        if (up.isNull())
            return accessibility::failure;

        if (shape == Shape::foldedPopup)
            return value = AccessibleValue::ofElement (make (up, Shape::plain, true)), accessibility::success;

        int code = 0;
        const auto upRole = roleOf (up, timeout, code);

        if (upRole == ATSPI_ROLE_APPLICATION)
            return value = AccessibleValue::ofElement (make (up, Shape::plain, true)), accessibility::success;

        if (isMenuRole (upRole))
        {
            const auto window = parentOf (up, timeout);
            const auto above = roleOf (window, timeout, code);

            // the item holding a submenu: this element sits in that submenu
            if (isMenuRole (above) || above == ATSPI_ROLE_MENU_BAR)
                return value = AccessibleValue::ofElement (make (up, Shape::submenu)), accessibility::success;

            // a menu alone in a pop-up window shows as that window
            if (above == ATSPI_ROLE_WINDOW && isPopup (window))
                return value = AccessibleValue::ofElement (make (window, Shape::foldedPopup)), accessibility::success;
        }

        value = AccessibleValue::ofElement (wrap (up));
        return accessibility::success;
    }

    int windows (AccessibleValue& value)
    {
        if (! isApplication)
            return accessibility::failure;

        int code = 0;
        const auto kids = childrenOf (object, timeout, code);

        if (code != accessibility::success)
            return code;

        std::vector<AccessibleRef> result;

        for (const auto& kid : kids)
        {
            int c = 0;

            if (isWindowRole (roleOf (kid, timeout, c)) && ! isPopup (kid))
                result.push_back (make (kid, Shape::plain));
        }

        value = AccessibleValue::ofElements (std::move (result));
        return accessibility::success;
    }

    // ---- Application: focused window and menu bar ----------------------

    /** The application's window with the active state. */
    int focusedWindow (AccessibleValue& value)
    {
        AccessibleValue all;

        if (const auto code = windows (all); code != accessibility::success)
            return code;

        for (const auto& window : all.elements)
        {
            const auto& w = static_cast<const AtspiElement&> (*window);
            guint32 bits[2];
            int code = 0;

            if (statesOf (w.object, timeout, bits, code) && hasState (bits, ATSPI_STATE_ACTIVE))
                return value = AccessibleValue::ofElement (window), accessibility::success;
        }

        return accessibility::failure;
    }

    /** The first menu bar inside the application's windows (the active
        window's first), found within a few levels. */
    int menuBar (AccessibleValue& value)
    {
        AccessibleValue all;

        if (const auto code = windows (all); code != accessibility::success)
            return code;

        AccessibleValue active;
        std::vector<Object> order;

        if (focusedWindow (active) == accessibility::success)
            order.push_back (static_cast<const AtspiElement&> (*active.element).object);

        for (const auto& window : all.elements)
            order.push_back (static_cast<const AtspiElement&> (*window).object);

        int visited = 0;
        std::function<Object (const Object&, int)> search = [&] (const Object& o, int depth) -> Object
        {
            if (depth > 4 || ++visited > 500)
                return {};

            int code = 0;

            for (const auto& kid : childrenOf (o, timeout, code))
            {
                if (roleOf (kid, timeout, code) == ATSPI_ROLE_MENU_BAR)
                    return kid;

                if (auto found = search (kid, depth + 1); ! found.isNull())
                    return found;
            }

            return {};
        };

        for (const auto& window : order)
        {
            if (const auto bar = search (window, 0); ! bar.isNull())
            {
                value = AccessibleValue::ofElement (make (bar, Shape::plain));
                return accessibility::success;
            }
        }

        return accessibility::failure;
    }

    // ---------------------------------------------------------------------

    int focused (AccessibleValue& value)
    {
        if (! isApplication)
            return accessibility::failure;

        int visited = 0;
        std::function<Object (const Object&, int)> search = [&] (const Object& o, int depth) -> Object
        {
            if (depth > 18 || ++visited > 2000)
                return {};

            int code = 0;

            if (depth > 0)
            {
                guint32 bits[2];

                if (! statesOf (o, timeout, bits, code))
                    return {};

                if (hasState (bits, ATSPI_STATE_FOCUSED))
                    return o;

                if (! hasState (bits, ATSPI_STATE_SHOWING))
                    return {};
            }

            for (const auto& kid : childrenOf (o, timeout, code))
                if (auto found = search (kid, depth + 1); ! found.isNull())
                    return found;

            return {};
        };

        const auto found = search (object, 0);

        if (found.isNull())
            return accessibility::failure;

        value = AccessibleValue::ofElement (wrap (found));
        return accessibility::success;
    }

    int readActions (juce::StringArray& names, std::vector<int>& indices)
    {
        names.clear();

        if (shape == Shape::submenu || shape == Shape::foldedPopup || isApplication)
            return accessibility::success;

        int code = 0;
        auto* reply = call (object, "org.a11y.atspi.Action", "GetActions", nullptr, "(a(sss))", timeout, code);

        if (reply == nullptr)
            return code == accessibility::cannotComplete ? code : accessibility::success;

        GVariant* list = g_variant_get_child_value (reply, 0);

        for (gsize i = 0; i < g_variant_n_children (list); ++i)
        {
            const gchar* raw = nullptr;
            const gchar* description = nullptr;
            const gchar* keys = nullptr;
            g_variant_get_child (list, i, "(&s&s&s)", &raw, &description, &keys);

            const juce::String own (juce::CharPointer_UTF8 (raw != nullptr ? raw : ""));
            const auto lower = own.toLowerCase();
            juce::String name = own;

            if (lower == "click" || lower == "press" || lower == "activate" || lower == "toggle" || lower == "jump")
                name = "AXPress";
            else if (lower == "showmenu" || lower == "menu" || lower == "popup")
                name = "AXShowMenu";

            if (name.isNotEmpty() && ! names.contains (name))
            {
                names.add (name);
                indices.push_back ((int) i);
            }
        }

        g_variant_unref (list);
        g_variant_unref (reply);
        return accessibility::success;
    }
};

class AtspiAccessibility final : public Accessibility
{
public:
    AccessibleRef application (int pid) override
    {
        auto* connection = bus();

        if (pid <= 0 || connection == nullptr)
            return {};

        int code = 0;
        const Object desktop { "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root" };

        for (const auto& app : childrenOf (desktop, 1.0f, code))
        {
            GError* error = nullptr;
            auto* reply = g_dbus_connection_call_sync (connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                       g_variant_new ("(s)", app.name.c_str()), G_VARIANT_TYPE ("(u)"),
                                                       G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
            g_clear_error (&error);

            if (reply == nullptr)
                continue;

            guint32 appPid = 0;
            g_variant_get (reply, "(u)", &appPid);
            g_variant_unref (reply);

            if ((int) appPid == pid)
                return std::make_shared<AtspiElement> (app, Shape::plain, pid, accessibility::defaultMessagingTimeout, true);
        }

        return {};
    }
};
}

std::shared_ptr<Accessibility> makeAccessibility()
{
    return std::make_shared<AtspiAccessibility>();
}
}
