#include "platform/Accessibility.h"

#include <atspi/atspi.h>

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
//
// Actions: click, press, activate, toggle, jump -> AXPress; showmenu,
// menu, popup -> AXShowMenu; any other action keeps its own name.
//
// Each call sets the AT-SPI method time-out to the element's messaging
// time-out; a call that ends without a reply gives cannotComplete.

namespace studio::platform
{
namespace
{
std::recursive_mutex& busLock()
{
    static std::recursive_mutex m;
    return m;
}

int currentTimeoutMs = -1;

bool ensureInit()
{
    static int state = 0; // 0 untried, 1 ready, 2 failed

    if (state == 0)
    {
        const auto r = atspi_init();
        state = (r == 0 || r == 1) ? 1 : 2;

        if (state == 1)
            if (auto* desktop = atspi_get_desktop (0))
            {
                atspi_accessible_set_cache_mask (desktop, ATSPI_CACHE_NONE);
                g_object_unref (desktop);
            }
    }

    return state == 1;
}

void applyTimeout (float seconds)
{
    const auto ms = juce::jlimit (1, 600000, (int) std::lround (seconds * 1000.0f));

    if (ms != currentTimeoutMs)
    {
        currentTimeoutMs = ms;
        atspi_set_timeout (ms, juce::jmax (ms, 15000));
    }
}

/** Turns a GError into an error code and frees it. */
int codeOf (GError*& error)
{
    if (error == nullptr)
        return accessibility::success;

    const juce::String message (error->message != nullptr ? error->message : "");
    g_clear_error (&error);

    return message.containsIgnoreCase ("reply") || message.containsIgnoreCase ("timeout")
               || message.containsIgnoreCase ("timed out")
             ? accessibility::cannotComplete
             : accessibility::failure;
}

juce::String takeString (gchar* s)
{
    juce::String result (juce::CharPointer_UTF8 (s != nullptr ? s : ""));
    g_free (s);
    return result;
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

/** A reference-counted AT-SPI object. */
struct Object
{
    Object() = default;
    explicit Object (AtspiAccessible* adopted) : p (adopted) {}
    Object (const Object& o) : p (o.p) { if (p != nullptr) g_object_ref (p); }
    Object& operator= (Object o) { std::swap (p, o.p); return *this; }
    ~Object() { if (p != nullptr) g_object_unref (p); }

    AtspiAccessible* p = nullptr;
};

AtspiRole roleOf (const Object& o, int& code)
{
    GError* error = nullptr;
    const auto r = atspi_accessible_get_role (o.p, &error);
    code = codeOf (error);
    return code == accessibility::success ? r : ATSPI_ROLE_INVALID;
}

Object parentOf (const Object& o)
{
    GError* error = nullptr;
    Object parent (atspi_accessible_get_parent (o.p, &error));
    g_clear_error (&error);
    return parent;
}

std::vector<Object> childrenOf (const Object& o, int& code)
{
    std::vector<Object> result;
    GError* error = nullptr;
    const auto count = atspi_accessible_get_child_count (o.p, &error);
    code = codeOf (error);

    for (int i = 0; code == accessibility::success && i < count; ++i)
    {
        Object child (atspi_accessible_get_child_at_index (o.p, i, &error));
        const auto c = codeOf (error);

        if (c == accessibility::cannotComplete)
            code = c;
        else if (child.p != nullptr)
            result.push_back (child);
    }

    return result;
}

class AtspiElement;

/** How an AT-SPI object shows in the model. */
enum class Shape
{
    plain,       ///< as its role says
    submenuItem, ///< a "menu" inside a menu or menu bar: an item with a submenu child
    submenu,     ///< the AXMenu child of such an item (same object, other face)
    foldedPopup  ///< a pop-up window holding only a menu: shown as that menu
};

class AtspiElement final : public AccessibleElement, public std::enable_shared_from_this<AtspiElement>
{
public:
    AtspiElement (Object o, Shape s, int pidOfApp, bool app = false)
        : object (std::move (o)), shape (s), pid (pidOfApp), isApplication (app) {}

    /** Wraps an AT-SPI object, working out its shape. Locked by the caller. */
    static AccessibleRef wrap (const Object& o, int pid, float timeout)
    {
        if (o.p == nullptr)
            return {};

        int code = 0;
        const auto role = roleOf (o, code);
        auto shape = Shape::plain;

        if (isMenuRole (role))
        {
            const auto parentRole = roleOf (parentOf (o), code);

            if (isMenuRole (parentRole) || parentRole == ATSPI_ROLE_MENU_BAR)
                shape = Shape::submenuItem;
        }

        auto e = std::make_shared<AtspiElement> (o, shape, pid);
        e->timeout = timeout;
        return e;
    }

    int attribute (const juce::String& name, AccessibleValue& value) override
    {
        const std::lock_guard<std::recursive_mutex> guard (busLock());
        applyTimeout (timeout);
        value = {};

        if (name == "AXRole")
            return roleText (value);

        if (name == "AXSubrole")
        {
            GError* error = nullptr;
            value = AccessibleValue::ofText (takeString (atspi_accessible_get_role_name (object.p, &error)));
            return finish (error, value);
        }

        if (name == "AXTitle")
        {
            GError* error = nullptr;
            value = AccessibleValue::ofText (takeString (atspi_accessible_get_name (object.p, &error)));
            return finish (error, value);
        }

        if (name == "AXDescription")
        {
            if (shape == Shape::submenu)
                return value = AccessibleValue::ofText ({}), accessibility::success;

            GError* error = nullptr;
            value = AccessibleValue::ofText (takeString (atspi_accessible_get_description (object.p, &error)));
            return finish (error, value);
        }

        if (name == "AXIdentifier")
        {
            GError* error = nullptr;
            value = AccessibleValue::ofText (takeString (atspi_accessible_get_accessible_id (object.p, &error)));
            return finish (error, value);
        }

        if (name == "AXHelp")
        {
            GError* error = nullptr;
            auto* table = atspi_accessible_get_attributes (object.p, &error);
            const auto code = codeOf (error);

            if (table == nullptr)
                return code != accessibility::success ? code : accessibility::failure;

            const auto* help = static_cast<const char*> (g_hash_table_lookup (table, "help"));

            if (help != nullptr)
                value = AccessibleValue::ofText (juce::String (juce::CharPointer_UTF8 (help)));

            g_hash_table_unref (table);
            return help != nullptr ? accessibility::success : accessibility::failure;
        }

        if (name == "AXValue")
            return valueOf (value);

        if (name == "AXChildren")
            return children (value);

        if (name == "AXParent")
            return parent (value);

        if (name == "AXWindows")
            return windows (value);

        if (name == "AXFocusedUIElement")
            return focused (value);

        if (name == "AXPosition" || name == "AXSize")
        {
            if (shape == Shape::submenu || isApplication)
                return accessibility::failure;

            GError* error = nullptr;
            auto* rect = atspi_component_get_extents (ATSPI_COMPONENT (object.p), ATSPI_COORD_TYPE_SCREEN, &error);
            const auto code = codeOf (error);

            if (rect == nullptr)
                return code != accessibility::success ? code : accessibility::failure;

            value = AccessibleValue::ofPoint (name == "AXPosition" ? juce::Point<float> ((float) rect->x, (float) rect->y)
                                                                    : juce::Point<float> ((float) rect->width, (float) rect->height));
            g_free (rect);
            return code;
        }

        if (name == "AXFocused" || name == "AXSelected" || name == "AXEnabled")
        {
            auto* states = atspi_accessible_get_state_set (object.p);

            if (states == nullptr)
                return accessibility::failure;

            const auto state = name == "AXFocused" ? ATSPI_STATE_FOCUSED
                             : name == "AXSelected" ? ATSPI_STATE_SELECTED : ATSPI_STATE_ENABLED;
            value = AccessibleValue::ofBoolean (atspi_state_set_contains (states, state));

            // A defunct object reports an (almost) empty set: read it as a failure.
            const bool defunct = atspi_state_set_contains (states, ATSPI_STATE_DEFUNCT);
            g_object_unref (states);

            if (defunct)
                return value = {}, accessibility::failure;

            return accessibility::success;
        }

        return accessibility::failure;
    }

    int actionNames (juce::StringArray& names) override
    {
        const std::lock_guard<std::recursive_mutex> guard (busLock());
        applyTimeout (timeout);
        names.clear();
        std::vector<int> indices;
        const auto code = readActions (names, indices);
        return code;
    }

    int performAction (const juce::String& name) override
    {
        const std::lock_guard<std::recursive_mutex> guard (busLock());
        applyTimeout (timeout);
        juce::StringArray names;
        std::vector<int> indices;

        if (const auto code = readActions (names, indices); code != accessibility::success)
            return code;

        const auto at = names.indexOf (name);

        if (at < 0)
            return accessibility::failure;

        GError* error = nullptr;
        const auto done = atspi_action_do_action (ATSPI_ACTION (object.p), indices[(size_t) at], &error);
        const auto code = codeOf (error);

        if (code != accessibility::success)
            return code;

        return done ? accessibility::success : accessibility::failure;
    }

    void setMessagingTimeout (float seconds) override { timeout = seconds; }

    bool isSameElement (const AccessibleElement& other) const override
    {
        const auto* o = dynamic_cast<const AtspiElement*> (&other);

        if (o == nullptr || (shape == Shape::submenu) != (o->shape == Shape::submenu))
            return false;

        if (o->object.p == object.p)
            return true;

        const auto* a = ATSPI_OBJECT (object.p);
        const auto* b = ATSPI_OBJECT (o->object.p);

        return a->app != nullptr && b->app != nullptr && a->path != nullptr && b->path != nullptr
            && std::strcmp (a->path, b->path) == 0 && a->app->bus_name != nullptr && b->app->bus_name != nullptr
            && std::strcmp (a->app->bus_name, b->app->bus_name) == 0;
    }

    int processId() const override { return pid; }

    Object object;
    Shape shape;
    int pid;
    bool isApplication;
    float timeout = accessibility::defaultMessagingTimeout;

private:
    int finish (GError*& error, AccessibleValue& value)
    {
        const auto code = codeOf (error);

        if (code != accessibility::success)
            value = {};

        return code;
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

        GError* error = nullptr;
        auto* interfaces = atspi_accessible_get_interfaces (object.p);
        bool text = false, number = false;

        if (interfaces != nullptr)
        {
            for (guint i = 0; i < interfaces->len; ++i)
            {
                const juce::String name (g_array_index (interfaces, gchar*, i));
                text = text || name == "Text";
                number = number || name == "Value";
            }

            g_array_free (interfaces, TRUE);
        }

        if (text)
        {
            value = AccessibleValue::ofText (takeString (atspi_text_get_text (ATSPI_TEXT (object.p), 0, -1, &error)));
            return finish (error, value);
        }

        if (number)
        {
            value = AccessibleValue::ofNumber (atspi_value_get_current_value (ATSPI_VALUE (object.p), &error));
            return finish (error, value);
        }

        return accessibility::failure;
    }

    AccessibleRef sibling (const Object& o, Shape s) const
    {
        auto e = std::make_shared<AtspiElement> (o, s, pid);
        e->timeout = timeout;
        return e;
    }

    int children (AccessibleValue& value)
    {
        if (shape == Shape::submenuItem)
            return value = AccessibleValue::ofElements ({ sibling (object, Shape::submenu) }), accessibility::success;

        const auto source = shape == Shape::foldedPopup ? menuOfPopup() : object;
        int code = 0;
        const auto kids = childrenOf (source, code);

        if (code != accessibility::success && kids.empty())
            return code;

        std::vector<AccessibleRef> elements;
        int c = 0;
        const auto ownRole = shape == Shape::plain && ! isApplication ? roleOf (object, c) : ATSPI_ROLE_INVALID;
        const bool insideMenu = shape == Shape::submenu || shape == Shape::foldedPopup || isMenuRole (ownRole);
        const bool inMenuBar = ownRole == ATSPI_ROLE_MENU_BAR;

        for (const auto& kid : kids)
        {
            if (isApplication)
            {
                if (auto popup = popupShape (kid))
                {
                    elements.push_back (popup);
                    continue;
                }
            }

            const auto role = roleOf (kid, c);
            elements.push_back (sibling (kid, isMenuRole (role) && (insideMenu || inMenuBar) ? Shape::submenuItem : Shape::plain));
        }

        value = AccessibleValue::ofElements (std::move (elements));
        return accessibility::success;
    }

    /** The menu inside a pop-up window that holds nothing else, or nothing. */
    AccessibleRef popupShape (const Object& kid) const
    {
        int code = 0;

        if (roleOf (kid, code) != ATSPI_ROLE_WINDOW)
            return {};

        const auto inner = childrenOf (kid, code);

        if (inner.size() != 1 || ! isMenuRole (roleOf (inner.front(), code)))
            return {};

        return sibling (kid, Shape::foldedPopup);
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
            return value = AccessibleValue::ofElement (sibling (object, Shape::submenuItem)), accessibility::success;

        if (isApplication)
            return accessibility::failure;

        if (shape == Shape::foldedPopup)
            return value = AccessibleValue::ofElement (sibling (parentOf (object), Shape::plain)), accessibility::success;

        const auto up = parentOf (object);

        if (up.p == nullptr)
            return accessibility::failure;

        int code = 0;
        const auto upRole = roleOf (up, code);

        if (upRole == ATSPI_ROLE_APPLICATION)
        {
            auto app = sibling (up, Shape::plain);
            static_cast<AtspiElement&> (*app).isApplication = true;
            return value = AccessibleValue::ofElement (app), accessibility::success;
        }

        if (isMenuRole (upRole))
        {
            const auto above = roleOf (parentOf (up), code);

            // the item holding a submenu: this element sits in that submenu
            if (isMenuRole (above) || above == ATSPI_ROLE_MENU_BAR)
                return value = AccessibleValue::ofElement (sibling (up, Shape::submenu)), accessibility::success;

            // a menu alone in a pop-up window shows as the window itself
            const auto window = parentOf (up);

            if (roleOf (window, code) == ATSPI_ROLE_WINDOW && popupShape (window) != nullptr)
                return value = AccessibleValue::ofElement (sibling (window, Shape::foldedPopup)), accessibility::success;
        }

        value = AccessibleValue::ofElement (wrap (up, pid, timeout));
        return accessibility::success;
    }

    int windows (AccessibleValue& value)
    {
        if (! isApplication)
            return accessibility::failure;

        int code = 0;
        const auto kids = childrenOf (object, code);
        std::vector<AccessibleRef> result;

        for (const auto& kid : kids)
        {
            int c = 0;

            if (isWindowRole (roleOf (kid, c)) && popupShape (kid) == nullptr)
                result.push_back (sibling (kid, Shape::plain));
        }

        if (code != accessibility::success && result.empty())
            return code;

        value = AccessibleValue::ofElements (std::move (result));
        return accessibility::success;
    }

    int focused (AccessibleValue& value)
    {
        if (! isApplication)
            return accessibility::failure;

        int visited = 0;
        std::function<Object (const Object&, int)> search = [&] (const Object& o, int depth) -> Object
        {
            if (depth > 18 || ++visited > 2000)
                return {};

            auto* states = atspi_accessible_get_state_set (o.p);
            bool showing = true, isFocused = false;

            if (states != nullptr && depth > 0)
            {
                showing = atspi_state_set_contains (states, ATSPI_STATE_SHOWING);
                isFocused = atspi_state_set_contains (states, ATSPI_STATE_FOCUSED);
            }

            if (states != nullptr)
                g_object_unref (states);

            if (isFocused)
                return o;

            if (! showing)
                return {};

            int code = 0;

            for (const auto& kid : childrenOf (o, code))
                if (auto found = search (kid, depth + 1); found.p != nullptr)
                    return found;

            return {};
        };

        const auto found = search (object, 0);

        if (found.p == nullptr)
            return accessibility::failure;

        value = AccessibleValue::ofElement (wrap (found, pid, timeout));
        return accessibility::success;
    }

    int readActions (juce::StringArray& names, std::vector<int>& indices)
    {
        if (shape == Shape::submenu || shape == Shape::foldedPopup || isApplication)
            return accessibility::success;

        GError* error = nullptr;
        auto* action = ATSPI_ACTION (object.p);
        const auto count = atspi_action_get_n_actions (action, &error);

        if (const auto code = codeOf (error); code != accessibility::success)
            return code;

        for (int i = 0; i < count; ++i)
        {
            const auto raw = takeString (atspi_action_get_action_name (action, i, &error));

            if (const auto code = codeOf (error); code != accessibility::success)
                return code;

            const auto lower = raw.toLowerCase();
            juce::String name = raw;

            if (lower == "click" || lower == "press" || lower == "activate" || lower == "toggle" || lower == "jump")
                name = "AXPress";
            else if (lower == "showmenu" || lower == "menu" || lower == "popup")
                name = "AXShowMenu";

            if (name.isNotEmpty() && ! names.contains (name))
            {
                names.add (name);
                indices.push_back (i);
            }
        }

        return accessibility::success;
    }
};

class AtspiAccessibility final : public Accessibility
{
public:
    AccessibleRef application (int pid) override
    {
        const std::lock_guard<std::recursive_mutex> guard (busLock());

        if (pid <= 0 || ! ensureInit())
            return {};

        applyTimeout (1.0f);
        Object desktop (atspi_get_desktop (0));

        if (desktop.p == nullptr)
            return {};

        int code = 0;

        for (const auto& app : childrenOf (desktop, code))
        {
            GError* error = nullptr;
            const auto appPid = (int) atspi_accessible_get_process_id (app.p, &error);

            if (codeOf (error) == accessibility::success && appPid == pid)
            {
                atspi_accessible_set_cache_mask (app.p, ATSPI_CACHE_NONE);
                auto element = std::make_shared<AtspiElement> (app, Shape::plain, pid, true);
                return element;
            }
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
