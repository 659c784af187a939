#include "platform/Accessibility.h"
#include "platform/TopLevelWindows.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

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
// call carries the element's messaging time-out, and a plain element keeps
// nothing, so every read is the application's current answer. (The AT-SPI
// client library keeps a cache that is only as fresh as the signals it has
// seen, and with its cache off its signal handlers call back into the bus
// while a call waits for its reply, which dead-locks the connection.) A
// call that ends without a reply in time gives cannotComplete.
//
// A walk reads a snapshot instead (snapshot()): the application's bridge
// lists every object it knows with its role, name, description, states,
// parent, index and child count in one reply (org.a11y.atspi.Cache
// GetItems), which answers a whole window in one round trip where reading
// element by element costs several per element. The bridge keeps that list
// only while a listener for events is registered, so one is registered on
// the first snapshot. What the list lacks is read singly, once.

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

std::atomic<long long> trips { 0 }; ///< see accessibility::roundTrips()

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

    ++trips;
    GError* error = nullptr;
    auto* reply = g_dbus_connection_call_sync (connection, o.name.c_str(), o.path.c_str(), interface, method, args,
                                               replyType != nullptr ? G_VARIANT_TYPE (replyType) : nullptr,
                                               G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                               juce::jlimit (1, 600000, (int) std::lround (timeout * 1000.0f)), nullptr, &error);
    code = codeOf (error);
    return reply;
}

/** Many method calls sent at once and answered together: one round trip
    for all of them instead of one each. Each reply (owned by the batch) or
    null with its code. */
struct Batch
{
    struct Call
    {
        Object object;
        const char* interface;
        const char* method;
        GVariant* args;
        const char* replyType;
        GVariant* reply = nullptr;
        int code = accessibility::failure;
        int* pending = nullptr;
    };

    std::vector<Call> calls;

    ~Batch()
    {
        for (auto& c : calls)
            if (c.reply != nullptr)
                g_variant_unref (c.reply);
    }

    size_t add (const Object& o, const char* interface, const char* method, GVariant* args, const char* replyType)
    {
        calls.push_back ({ o, interface, method, args, replyType });
        return calls.size() - 1;
    }

    /** Sends every call and waits for every answer (each within the time-out). */
    void run (float timeout)
    {
        auto* connection = bus();
        int pending = 0;
        auto* context = g_main_context_new();
        g_main_context_push_thread_default (context);

        for (auto& c : calls)
        {
            if (connection == nullptr || c.object.isNull())
            {
                if (c.args != nullptr)
                    g_variant_unref (g_variant_ref_sink (c.args));

                continue;
            }

            ++pending;
            c.pending = &pending;
            g_dbus_connection_call (connection, c.object.name.c_str(), c.object.path.c_str(), c.interface, c.method, c.args,
                                    c.replyType != nullptr ? G_VARIANT_TYPE (c.replyType) : nullptr,
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, juce::jlimit (1, 600000, (int) std::lround (timeout * 1000.0f)),
                                    nullptr, &Batch::answered, &c);
        }

        if (pending > 0)
            ++trips;

        while (pending > 0)
            g_main_context_iteration (context, TRUE);

        g_main_context_pop_thread_default (context);
        g_main_context_unref (context);
    }

    static void answered (GObject* source, GAsyncResult* result, gpointer data)
    {
        auto& c = *static_cast<Call*> (data);
        GError* error = nullptr;
        c.reply = g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), result, &error);
        c.code = codeOf (error);
        --*c.pending;
    }
};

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

AtspiRole readRole (const Object& o, float timeout, int& code)
{
    auto* reply = call (o, accessibleInterface, "GetRole", nullptr, "(u)", timeout, code);

    if (reply == nullptr)
        return ATSPI_ROLE_INVALID;

    guint32 role = 0;
    g_variant_get (reply, "(u)", &role);
    g_variant_unref (reply);
    return (AtspiRole) role;
}

Object readParent (const Object& o, float timeout)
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

std::vector<Object> readChildren (const Object& o, float timeout, int& code)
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
bool readStates (const Object& o, float timeout, guint32 (&bits)[2], int& code)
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

/** The interfaces of an object that say how its value is read. */
struct Interfaces
{
    bool text = false, number = false, selection = false;

    void add (const char* name)
    {
        text = text || std::strcmp (name, "org.a11y.atspi.Text") == 0;
        number = number || std::strcmp (name, "org.a11y.atspi.Value") == 0;
        selection = selection || std::strcmp (name, "org.a11y.atspi.Selection") == 0;
    }
};

/** What one walk has learned of one object. */
struct Node
{
    bool hasRole = false, hasStates = false, hasParent = false, hasChildren = false, hasInterfaces = false;
    AtspiRole role = ATSPI_ROLE_INVALID;
    guint32 states[2] {};
    Object parent;
    int index = -1, childCount = -1;
    Interfaces interfaces;
    std::vector<std::pair<int, Object>> listed; ///< children named by the bulk read, with their index
    std::vector<Object> children;
    std::map<std::string, std::pair<int, juce::String>> texts; ///< property -> (code, text)
};

/** One walk's view of an application: filled at once from the bridge's
    object list (org.a11y.atspi.Cache GetItems: every object with its
    parent, index, child count, interfaces, name, role, description and
    states, in one reply), then by single reads for whatever that list
    lacks (children of objects that manage their own descendants, objects
    made since), each read at most once. Attribute answers are kept too.
    It belongs to the thread that made it. */
struct Snapshot
{
    std::unordered_map<std::string, Node> nodes;
    std::unordered_map<std::string, std::pair<int, AccessibleValue>> answers;
    bool bulk = false; ///< the object list was read
    double deadline = 0; ///< reads of many objects at once end by then (millisecond counter; 0: no limit)

    static std::string keyOf (const Object& o) { return o.name + '\n' + o.path; }

    Node& at (const Object& o) { return nodes[keyOf (o)]; }

    Node* find (const Object& o)
    {
        const auto it = nodes.find (keyOf (o));
        return it != nodes.end() ? &it->second : nullptr;
    }

    void load (const std::string& busName, float timeout)
    {
        int code = 0;
        auto* reply = call ({ busName, "/org/a11y/atspi/cache" }, "org.a11y.atspi.Cache", "GetItems", nullptr,
                            "(a((so)(so)(so)iiassusau))", timeout, code);

        if (reply == nullptr)
            return;

        GVariant* list = g_variant_get_child_value (reply, 0);
        const auto n = g_variant_n_children (list);
        nodes.reserve (n * 2);

        for (gsize i = 0; i < n; ++i)
        {
            GVariant* item = g_variant_get_child_value (list, i);
            const gchar *objectName = nullptr, *objectPath = nullptr, *appName = nullptr, *appPath = nullptr,
                        *parentName = nullptr, *parentPath = nullptr, *name = nullptr, *description = nullptr;
            gint32 index = -1, count = -1;
            guint32 role = 0;
            GVariantIter* interfaces = nullptr;
            GVariant* states = nullptr;
            g_variant_get (item, "((&s&o)(&s&o)(&s&o)iias&su&s@au)", &objectName, &objectPath, &appName, &appPath,
                           &parentName, &parentPath, &index, &count, &interfaces, &name, &role, &description, &states);

            auto& node = at ({ objectName, objectPath });
            node.hasRole = node.hasStates = node.hasParent = node.hasInterfaces = true;
            node.role = (AtspiRole) role;
            node.parent = { parentName, parentPath };
            node.index = index;
            node.childCount = count;
            node.texts["Name"] = { accessibility::success, juce::String (juce::CharPointer_UTF8 (name)) };
            node.texts["Description"] = { accessibility::success, juce::String (juce::CharPointer_UTF8 (description)) };

            const gchar* interfaceName = nullptr;

            while (g_variant_iter_next (interfaces, "&s", &interfaceName))
                node.interfaces.add (interfaceName);

            for (gsize w = 0; w < 2 && w < g_variant_n_children (states); ++w)
            {
                auto* word = g_variant_get_child_value (states, w);
                node.states[w] = g_variant_get_uint32 (word);
                g_variant_unref (word);
            }

            g_variant_iter_free (interfaces);
            g_variant_unref (states);
            g_variant_unref (item);
        }

        g_variant_unref (list);
        g_variant_unref (reply);

        for (auto& [key, node] : nodes)
            if (node.hasParent)
                if (auto* parent = find (node.parent))
                    parent->listed.emplace_back (node.index, Object { key.substr (0, key.find ('\n')),
                                                                      key.substr (key.find ('\n') + 1) });

        // children are known where the list names all of them, each at its own place
        for (auto& [key, node] : nodes)
        {
            if (node.childCount < 0 || (int) node.listed.size() != node.childCount)
                continue;

            std::sort (node.listed.begin(), node.listed.end(),
                       [] (const auto& a, const auto& b) { return a.first < b.first; });
            bool inPlace = true;

            for (int k = 0; k < node.childCount; ++k)
                inPlace = inPlace && node.listed[(size_t) k].first == k;

            if (inPlace)
            {
                for (const auto& [index, child] : node.listed)
                    node.children.push_back (child);

                node.hasChildren = true;
            }
        }

        for (auto& entry : nodes)
            entry.second.listed.clear();

        bulk = true;
    }
};

/** The subtree of an object that manages its descendants (a list box, a
    table): the bridge's object list stops at it, so its rows would be read
    one call at a time. They are read in bulk here instead, a level at a
    time: every object's children, role, states and texts asked at once
    (the interfaces, which only a value's read needs, are asked when one
    is). Each level waits at most until the snapshot's deadline; what a
    level cut short did not get is read singly when it is asked for. */
void loadManagedInto (Snapshot& snap, const Object& root, float timeout)
{
    constexpr int maxObjects = 2200, maxLevels = 19;
    std::vector<Object> level { root };
    std::vector<bool> factsWanted { false }; // the root is known already
    int total = 0;

    for (int depth = 0; depth < maxLevels && ! level.empty(); ++depth)
    {
        Batch batch;
        std::vector<std::array<size_t, 4>> at;

        for (size_t i = 0; i < level.size(); ++i)
        {
            const auto& o = level[i];
            std::array<size_t, 4> slots { SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX };
            slots[0] = batch.add (o, accessibleInterface, "GetChildren", nullptr, "(a(so))");

            if (factsWanted[i])
            {
                slots[1] = batch.add (o, accessibleInterface, "GetRole", nullptr, "(u)");
                slots[2] = batch.add (o, accessibleInterface, "GetState", nullptr, "(au)");
                slots[3] = batch.add (o, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new ("(s)", accessibleInterface), "(a{sv})");
            }

            at.push_back (slots);
        }

        auto levelTimeout = timeout;

        if (snap.deadline > 0)
        {
            const auto left = (snap.deadline - juce::Time::getMillisecondCounterHiRes()) / 1000.0;

            if (left <= 0)
            {
                // nothing sent: the calls' arguments are let go
                for (auto& c : batch.calls)
                    if (c.args != nullptr)
                        g_variant_unref (g_variant_ref_sink (c.args));

                batch.calls.clear();
                break;
            }

            levelTimeout = juce::jmin (timeout, (float) left);
        }

        batch.run (levelTimeout);
        std::vector<Object> next;

        for (size_t i = 0; i < level.size(); ++i)
        {
            auto& node = snap.at (level[i]);
            const auto& slots = at[i];

            if (auto* reply = batch.calls[slots[1] == SIZE_MAX ? 0 : slots[1]].reply; slots[1] != SIZE_MAX && reply != nullptr)
            {
                guint32 role = 0;
                g_variant_get (reply, "(u)", &role);
                node.role = (AtspiRole) role;
                node.hasRole = true;
            }

            if (slots[2] != SIZE_MAX)
            {
                if (auto* reply = batch.calls[slots[2]].reply)
                {
                    GVariant* list = g_variant_get_child_value (reply, 0);

                    for (gsize w = 0; w < 2 && w < g_variant_n_children (list); ++w)
                    {
                        auto* word = g_variant_get_child_value (list, w);
                        node.states[w] = g_variant_get_uint32 (word);
                        g_variant_unref (word);
                    }

                    g_variant_unref (list);
                    node.hasStates = true;
                }
            }

            if (slots[3] != SIZE_MAX)
            {
                if (auto* reply = batch.calls[slots[3]].reply)
                {
                    GVariant* map = g_variant_get_child_value (reply, 0);

                    for (const auto* key : { "Name", "Description", "AccessibleId" })
                    {
                        const gchar* text = nullptr;

                        if (g_variant_lookup (map, key, "&s", &text))
                            node.texts[key] = { accessibility::success, juce::String (juce::CharPointer_UTF8 (text)) };
                    }

                    g_variant_unref (map);
                }
            }

            auto* kids = batch.calls[slots[0]].reply;

            if (kids == nullptr)
                continue;

            GVariant* list = g_variant_get_child_value (kids, 0);
            const auto n = g_variant_n_children (list);
            node.children.clear();

            for (gsize k = 0; k < n; ++k)
            {
                auto* item = g_variant_get_child_value (list, k);
                const auto child = objectOf (item);
                g_variant_unref (item);

                if (child.isNull())
                    continue;

                node.children.push_back (child);
                auto& kid = snap.at (child);

                if (! kid.hasParent)
                {
                    kid.parent = level[i];
                    kid.index = (int) k;
                    kid.hasParent = true;
                }

                // what the object list already holds (and its children) is not asked again
                if (! kid.hasChildren && total < maxObjects)
                {
                    next.push_back (child);
                    ++total;
                }
            }

            g_variant_unref (list);
            node.hasChildren = true;
        }

        level = std::move (next);
        factsWanted.assign (level.size(), true);
    }
}

/** The bridge keeps the list that Snapshot reads only while someone
    listens for events: a listener is registered once per connection (the
    registry is started when it is not running yet; a failed registration
    is tried again a second later at the earliest). */
void listenForEvents (GDBusConnection* connection)
{
    static std::mutex lock;
    static bool registered = false;
    static double lastTry = -1.0e9;
    const std::lock_guard<std::mutex> guard (lock);
    const auto now = juce::Time::getMillisecondCounterHiRes();

    if (registered || connection == nullptr || now - lastTry < 1000.0)
        return;

    lastTry = now;
    GError* error = nullptr;
    auto* reply = g_dbus_connection_call_sync (connection, "org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                               "org.a11y.atspi.Registry", "RegisterEvent",
                                               g_variant_new ("(s@ass)", "object:children-changed", g_variant_new_strv (nullptr, 0), ""),
                                               nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    const bool oldRegistry = g_error_matches (error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS)
                          || g_error_matches (error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_clear_error (&error);

    if (reply == nullptr && oldRegistry) // the event name alone
        reply = g_dbus_connection_call_sync (connection, "org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                             "org.a11y.atspi.Registry", "RegisterEvent",
                                             g_variant_new ("(s)", "object:children-changed"),
                                             nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);

    g_clear_error (&error);

    if (reply != nullptr)
    {
        registered = true;
        g_variant_unref (reply);
    }
}

/** How long the bulk read may take: it answers for the whole application. */
constexpr float bulkTimeout = 0.5f;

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
    AtspiElement (Object o, Shape s, int pidOfApp, float t, bool app = false, std::shared_ptr<Snapshot> view = {})
        : object (std::move (o)), shape (s), pid (pidOfApp), isApplication (app), timeout (t), snap (std::move (view)) {}

    /** In a snapshot every answer is kept: no attribute is read twice. */
    int attribute (const juce::String& name, AccessibleValue& value) override
    {
        if (snap == nullptr)
            return read (name, value);

        const auto key = Snapshot::keyOf (object) + '\n' + std::to_string ((int) shape) + (isApplication ? "a" : "")
                       + '\n' + name.toStdString();

        if (const auto it = snap->answers.find (key); it != snap->answers.end())
        {
            value = it->second.second;
            return it->second.first;
        }

        const auto code = read (name, value);
        snap->answers[key] = { code, value };
        return code;
    }

    AccessibleRef snapshot() override
    {
        listenForEvents (bus());
        auto view = std::make_shared<Snapshot>();
        view->load (object.name, std::max (timeout, bulkTimeout));
        return std::make_shared<AtspiElement> (object, shape, pid, timeout, isApplication, std::move (view));
    }

    void setDeadline (double millisecondCounter) override
    {
        if (snap != nullptr)
            snap->deadline = millisecondCounter;
    }

    int read (const juce::String& name, AccessibleValue& value)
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
            const auto text = stringOf (object, key, code);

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

            if (! statesOf (object, bits, code))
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
    std::shared_ptr<Snapshot> snap; ///< null: every read goes to the application

private:
    AccessibleRef make (const Object& o, Shape s, bool app = false) const
    {
        return std::make_shared<AtspiElement> (o, s, pid, timeout, app, snap);
    }

    /** A search over many objects made on a snapshot of its own; the element
        found reads the application again. */
    int throughSnapshot (int (AtspiElement::*search) (AccessibleValue&), AccessibleValue& value)
    {
        auto view = std::static_pointer_cast<AtspiElement> (snapshot());
        const auto code = ((*view).*search) (value);

        if (code == accessibility::success && value.element != nullptr)
        {
            const auto& found = static_cast<const AtspiElement&> (*value.element);
            value = AccessibleValue::ofElement (std::make_shared<AtspiElement> (found.object, found.shape, pid, timeout,
                                                                                found.isApplication));
        }

        return code;
    }

    // ---- Reads of one object: from the snapshot where there is one -------

    AtspiRole roleOf (const Object& o, int& code) const
    {
        if (snap == nullptr)
            return readRole (o, timeout, code);

        auto& node = snap->at (o);

        if (! node.hasRole)
        {
            node.role = readRole (o, timeout, code);
            node.hasRole = code == accessibility::success;
            return node.role;
        }

        code = accessibility::success;
        return node.role;
    }

    std::vector<Object> childrenOf (const Object& o, int& code) const
    {
        if (snap == nullptr)
            return readChildren (o, timeout, code);

        auto& node = snap->at (o);

        // the children of a list that manages its descendants, all at once
        if (! node.hasChildren && snap->bulk && node.hasStates && hasState (node.states, ATSPI_STATE_MANAGES_DESCENDANTS))
            loadManagedInto (*snap, o, std::max (timeout, bulkTimeout));

        if (node.hasChildren)
        {
            code = accessibility::success;
            return node.children;
        }

        if (! node.hasChildren)
        {
            node.children = readChildren (o, timeout, code);
            node.hasChildren = code == accessibility::success;
            return node.children;
        }

        code = accessibility::success;
        return node.children;
    }

    bool statesOf (const Object& o, guint32 (&bits)[2], int& code) const
    {
        if (snap == nullptr)
            return readStates (o, timeout, bits, code);

        auto& node = snap->at (o);

        if (! node.hasStates)
            node.hasStates = readStates (o, timeout, node.states, code);
        else
            code = accessibility::success;

        bits[0] = node.states[0];
        bits[1] = node.states[1];
        return node.hasStates;
    }

    Object parentOf (const Object& o) const
    {
        if (snap == nullptr)
            return readParent (o, timeout);

        auto& node = snap->at (o);

        if (! node.hasParent)
        {
            node.parent = readParent (o, timeout);
            node.hasParent = true;
        }

        return node.parent;
    }

    /** Name, Description or AccessibleId. */
    juce::String stringOf (const Object& o, const char* key, int& code) const
    {
        if (snap == nullptr)
            return stringProperty (o, accessibleInterface, key, timeout, code);

        auto& texts = snap->at (o).texts;

        if (const auto it = texts.find (key); it != texts.end())
        {
            code = it->second.first;
            return it->second.second;
        }

        const auto text = stringProperty (o, accessibleInterface, key, timeout, code);
        texts[key] = { code, text };
        return text;
    }

    Interfaces interfacesOf (const Object& o, int& code) const
    {
        if (snap != nullptr)
            if (auto* node = snap->find (o); node != nullptr && node->hasInterfaces)
                return code = accessibility::success, node->interfaces;

        Interfaces result;
        auto* reply = call (o, accessibleInterface, "GetInterfaces", nullptr, "(as)", timeout, code);

        if (reply == nullptr)
            return result;

        GVariantIter* names = nullptr;
        const gchar* name = nullptr;
        g_variant_get (reply, "(as)", &names);

        while (g_variant_iter_next (names, "&s", &name))
            result.add (name);

        g_variant_iter_free (names);
        g_variant_unref (reply);

        if (snap != nullptr)
        {
            auto& node = snap->at (o);
            node.interfaces = result;
            node.hasInterfaces = true;
        }

        return result;
    }

    /** A closed drop-down's list: the entries of a combo box's pop-up that
        is not showing count once it is open. Nothing else that is not
        showing is left out: rows scrolled out of view, a page behind
        another, a menu bar's closed menus are all part of the window. Only
        what the snapshot already knows counts. */
    bool hiddenIn (const Object& parent, const Object& child) const
    {
        if (snap == nullptr)
            return false;

        const auto* p = snap->find (parent);
        const auto* c = snap->find (child);
        return p != nullptr && c != nullptr && p->hasRole && p->role == ATSPI_ROLE_COMBO_BOX && c->hasStates
            && ! hasState (c->states, ATSPI_STATE_SHOWING);
    }

    /** Wraps an object of unknown shape. */
    AccessibleRef wrap (const Object& o) const
    {
        int code = 0;
        auto kind = Shape::plain;
        const auto role = roleOf (o, code);

        if (role == ATSPI_ROLE_APPLICATION)
            return make (o, Shape::plain, true);

        if (isMenuRole (role))
        {
            const auto parentRole = roleOf (parentOf (o), code);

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
        const auto role = roleOf (object, code);

        if (code != accessibility::success)
            return code;

        if (shape == Shape::submenuItem)
        {
            const auto parentRole = roleOf (parentOf (object), code);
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
        const auto [text, number, selection] = interfacesOf (object, code);

        if (code != accessibility::success)
            return code;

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

        if (roleOf (object, code) != ATSPI_ROLE_COMBO_BOX)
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

        const auto name = stringOf (entry, "Name", code);

        if (code == accessibility::success)
            value = AccessibleValue::ofText (name);

        return code;
    }

    /** A window's close button: pressing it asks the window manager to close
        the process's top-level window of the same title. */
    int closeButton (AccessibleValue& value)
    {
        int code = 0;

        if (shape != Shape::plain || isApplication || ! isWindowRole (roleOf (object, code)))
            return code != accessibility::success ? code : accessibility::failure;

        const auto title = stringOf (object, "Name", code);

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
        const auto kids = childrenOf (source, code);

        if (code != accessibility::success)
            return code;

        const auto ownRole = shape == Shape::plain && ! isApplication ? roleOf (object, code) : ATSPI_ROLE_INVALID;
        const bool insideMenu = shape == Shape::submenu || shape == Shape::foldedPopup || isMenuRole (ownRole);
        const bool inMenuBar = ownRole == ATSPI_ROLE_MENU_BAR;
        std::vector<AccessibleRef> elements;

        for (const auto& kid : kids)
        {
            if (hiddenIn (source, kid))
                continue;

            if (isApplication && isPopup (kid))
            {
                elements.push_back (make (kid, Shape::foldedPopup));
                continue;
            }

            const auto role = (insideMenu || inMenuBar) ? roleOf (kid, code) : ATSPI_ROLE_INVALID;
            elements.push_back (make (kid, isMenuRole (role) ? Shape::submenuItem : Shape::plain));
        }

        value = AccessibleValue::ofElements (std::move (elements));
        return accessibility::success;
    }

    /** A pop-up window that holds nothing but a menu. */
    bool isPopup (const Object& o) const
    {
        int code = 0;

        if (roleOf (o, code) != ATSPI_ROLE_WINDOW)
            return false;

        const auto inner = childrenOf (o, code);
        return inner.size() == 1 && isMenuRole (roleOf (inner.front(), code));
    }

    Object menuOfPopup() const
    {
        int code = 0;
        const auto inner = childrenOf (object, code);
        return inner.size() == 1 ? inner.front() : Object();
    }

    int parent (AccessibleValue& value)
    {
        if (shape == Shape::submenu)
            return value = AccessibleValue::ofElement (make (object, Shape::submenuItem)), accessibility::success;

        if (isApplication)
            return accessibility::failure;

        const auto up = parentOf (object);

        if (up.isNull())
            return accessibility::failure;

        if (shape == Shape::foldedPopup)
            return value = AccessibleValue::ofElement (make (up, Shape::plain, true)), accessibility::success;

        int code = 0;
        const auto upRole = roleOf (up, code);

        if (upRole == ATSPI_ROLE_APPLICATION)
            return value = AccessibleValue::ofElement (make (up, Shape::plain, true)), accessibility::success;

        if (isMenuRole (upRole))
        {
            const auto window = parentOf (up);
            const auto above = roleOf (window, code);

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
        const auto kids = childrenOf (object, code);

        if (code != accessibility::success)
            return code;

        std::vector<AccessibleRef> result;

        for (const auto& kid : kids)
        {
            int c = 0;

            if (isWindowRole (roleOf (kid, c)) && ! isPopup (kid))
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

            if (statesOf (w.object, bits, code) && hasState (bits, ATSPI_STATE_ACTIVE))
                return value = AccessibleValue::ofElement (window), accessibility::success;
        }

        return accessibility::failure;
    }

    /** The first menu bar inside the application's windows (the active
        window's first), found within a few levels. */
    int menuBar (AccessibleValue& value)
    {
        if (snap == nullptr)
            return throughSnapshot (&AtspiElement::menuBar, value);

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

            for (const auto& kid : childrenOf (o, code))
            {
                if (roleOf (kid, code) == ATSPI_ROLE_MENU_BAR)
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

        if (snap == nullptr)
            return throughSnapshot (&AtspiElement::focused, value);

        int visited = 0;
        std::function<Object (const Object&, int)> search = [&] (const Object& o, int depth) -> Object
        {
            if (depth > 18 || ++visited > 2000)
                return {};

            int code = 0;

            if (depth > 0)
            {
                guint32 bits[2];

                if (! statesOf (o, bits, code))
                    return {};

                if (hasState (bits, ATSPI_STATE_FOCUSED))
                    return o;

                if (! hasState (bits, ATSPI_STATE_SHOWING))
                    return {};
            }

            for (const auto& kid : childrenOf (o, code))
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

        for (const auto& app : readChildren (desktop, 1.0f, code))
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

long long accessibility::roundTrips()
{
    return trips.load();
}

std::shared_ptr<Accessibility> makeAccessibility()
{
    return std::make_shared<AtspiAccessibility>();
}
}
