#include "plugin/AtspiObjects.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace velk::plugin::atspi
{
namespace
{
// What an object stands for. A choice list and its items are made by this layer:
// the framework's combo box has no children until its menu opens.
struct Node
{
    enum class Kind
    {
        element,
        choiceList,
        choiceItem
    };

    Kind kind = Kind::element;
    juce::Component::SafePointer<juce::Component> component; // the element, or the list's combo box
    AtkObject* owner = nullptr;                              // list: its combo box; item: its list
    int item = -1;                                           // item: index among the box's items
    AtkObject* list = nullptr;                               // combo box: its list
    std::vector<AtkObject*> items;                           // list: its items, made on demand

    // Returned to the toolkit, which expects the text to outlive the call.
    std::string name, description, actionName;

    // What clients were last told, for change events.
    juce::String shownName, shownValue;
    bool shownFocus = false;
};

struct NodeObject
{
    AtkObject parent;
    Node* node;
};

struct RootObject
{
    AtkObject parent;
};

std::map<const juce::Component*, AtkObject*> elements; // one reference each
std::vector<AtkObject*> windows;                       // the root's children, one reference each
std::string applicationName = "application";
AtkObject* rootObject = nullptr;
AtkObject* focused = nullptr;

Node* nodeOf (gpointer object) { return reinterpret_cast<NodeObject*> (object)->node; }

juce::AccessibilityHandler* handlerOf (Node& n)
{
    return n.kind == Node::Kind::element && n.component != nullptr ? n.component->getAccessibilityHandler() : nullptr;
}

juce::ComboBox* comboOf (Node& n) { return dynamic_cast<juce::ComboBox*> (n.component.getComponent()); }

gpointer parentClass = nullptr;

// ---------------------------------------------------------------- roles and state

AtkRole roleOf (Node& n)
{
    if (n.kind == Node::Kind::choiceList)
        return ATK_ROLE_MENU;
    if (n.kind == Node::Kind::choiceItem)
        return ATK_ROLE_MENU_ITEM;
    auto* handler = handlerOf (n);
    if (handler == nullptr)
        return ATK_ROLE_INVALID;
    // A role the framework has no name for, as the component states it.
    const auto own = n.component->getProperties()["atspiRole"].toString();
    if (own.isNotEmpty())
        return atk_role_for_name (own.toRawUTF8());

    using R = juce::AccessibilityRole;
    switch (handler->getRole())
    {
        case R::button:
            return ATK_ROLE_PUSH_BUTTON;
        case R::toggleButton:
            return ATK_ROLE_TOGGLE_BUTTON;
        case R::radioButton:
            return ATK_ROLE_RADIO_BUTTON;
        case R::comboBox:
            return ATK_ROLE_COMBO_BOX;
        case R::image:
            return ATK_ROLE_IMAGE;
        case R::slider:
            return ATK_ROLE_SLIDER;
        case R::label:
            return ATK_ROLE_LABEL;
        case R::staticText:
            return ATK_ROLE_STATIC;
        case R::editableText:
            return ATK_ROLE_ENTRY;
        case R::menuItem:
            return ATK_ROLE_MENU_ITEM;
        case R::menuBar:
            return ATK_ROLE_MENU_BAR;
        case R::popupMenu:
            return ATK_ROLE_MENU;
        case R::table:
            return ATK_ROLE_TABLE;
        case R::tableHeader:
            return ATK_ROLE_TABLE_COLUMN_HEADER;
        case R::column:
            return ATK_ROLE_TABLE_COLUMN_HEADER;
        case R::row:
            return ATK_ROLE_TABLE_ROW;
        case R::cell:
            return ATK_ROLE_TABLE_CELL;
        case R::hyperlink:
            return ATK_ROLE_LINK;
        case R::list:
            return ATK_ROLE_LIST;
        case R::listItem:
            return ATK_ROLE_LIST_ITEM;
        case R::tree:
            return ATK_ROLE_TREE;
        case R::treeItem:
            return ATK_ROLE_TREE_ITEM;
        case R::progressBar:
            return ATK_ROLE_PROGRESS_BAR;
        case R::group:
            return ATK_ROLE_PANEL;
        case R::dialogWindow:
            return ATK_ROLE_DIALOG;
        case R::window:
            return ATK_ROLE_FRAME;
        case R::scrollBar:
            return ATK_ROLE_SCROLL_BAR;
        case R::tooltip:
            return ATK_ROLE_TOOL_TIP;
        case R::splashScreen:
            return ATK_ROLE_WINDOW;
        case R::ignored:
            return ATK_ROLE_REDUNDANT_OBJECT;
        case R::unspecified:
            return ATK_ROLE_PANEL;
    }
    return ATK_ROLE_UNKNOWN;
}

juce::String nameOf (Node& n)
{
    if (n.kind == Node::Kind::choiceItem)
        if (auto* box = comboOf (n))
            return box->getItemText (n.item);
    if (n.kind == Node::Kind::choiceList)
        if (auto* box = comboOf (n))
            return box->getTitle();
    if (auto* handler = handlerOf (n))
    {
        auto title = handler->getTitle();
        if (title.isEmpty() && handler->getRole() == juce::AccessibilityRole::window)
            title = n.component->getName();
        return title;
    }
    return {};
}

bool isFocused (Node& n)
{
    auto* handler = handlerOf (n);
    return handler != nullptr && (handler->hasFocus (false) || n.component->hasKeyboardFocus (false));
}

// ---------------------------------------------------------------- values

// A choice box's value is the index of its entry; any other element's comes
// from its framework value interface.
bool hasValue (Node& n)
{
    auto* handler = handlerOf (n);
    auto* value = handler != nullptr ? handler->getValueInterface() : nullptr;
    return handler != nullptr && (comboOf (n) != nullptr || (value != nullptr && value->getRange().isValid()));
}

double currentValue (Node& n)
{
    if (auto* box = comboOf (n))
        return (double) box->getSelectedItemIndex();
    if (auto* handler = handlerOf (n))
        if (auto* value = handler->getValueInterface())
            return value->getCurrentValue();
    return 0.0;
}

juce::String valueText (Node& n)
{
    if (auto* box = comboOf (n))
        return box->getText();
    if (auto* handler = handlerOf (n))
        if (auto* value = handler->getValueInterface())
            return value->getCurrentValueAsString();
    return {};
}

struct Range
{
    bool valid = false;
    double low = 0.0, high = 0.0, step = 0.0;
};

Range rangeOf (Node& n)
{
    if (auto* box = comboOf (n))
        return {box->getNumItems() > 0, 0.0, (double) juce::jmax (0, box->getNumItems() - 1), 1.0};
    if (auto* handler = handlerOf (n))
        if (auto* value = handler->getValueInterface())
        {
            const auto r = value->getRange();
            if (r.isValid())
                return {true, r.getMinimumValue(), r.getMaximumValue(), r.getInterval()};
        }
    return {};
}

bool setValue (Node& n, double v)
{
    if (auto* box = comboOf (n))
    {
        const int index = (int) std::lround (v);
        if (index < 0 || index >= box->getNumItems())
            return false;
        box->setSelectedItemIndex (index, juce::sendNotificationSync);
        return true;
    }
    if (auto* handler = handlerOf (n))
        if (auto* value = handler->getValueInterface(); value != nullptr && ! value->isReadOnly())
        {
            // The slider's own accessible setter: a drag as the host sees it, with
            // begin and end of a gesture around the new value.
            value->setValue (v);
            return true;
        }
    return false;
}

// ---------------------------------------------------------------- children

AtkObject* makeNode (GType type, Node::Kind kind, juce::Component* component, AtkObject* owner, int item);
GType nodeType();
GType valueNodeType();

AtkObject* listOf (AtkObject* box)
{
    auto& n = *nodeOf (box);
    if (n.list == nullptr)
        n.list = makeNode (nodeType(), Node::Kind::choiceList, n.component.getComponent(), box, -1);
    return n.list;
}

const std::vector<AtkObject*>& itemsOf (AtkObject* list)
{
    auto& n = *nodeOf (list);
    auto* box = comboOf (n);
    const size_t count = box != nullptr ? (size_t) box->getNumItems() : 0;
    if (n.items.size() != count)
    {
        for (auto* item : n.items)
            g_object_unref (item);
        n.items.clear();
        for (size_t i = 0; i < count; ++i)
            n.items.push_back (makeNode (nodeType(), Node::Kind::choiceItem, box, list, (int) i));
    }
    return n.items;
}

// The tree is the framework's: a focus container holds every element below it
// down to the next container, in its focus order. Unlike the framework's own
// walk, a disabled control stays (a screen reader says it is unavailable), and
// so does an element that takes no focus (the level light); an element with
// neither role nor name (a bare container) passes its children up.
bool isShown (juce::Component& c)
{
    auto* handler = c.getAccessibilityHandler();
    return handler != nullptr && ! handler->isIgnored() &&
           ! (handler->getRole() == juce::AccessibilityRole::unspecified && handler->getTitle().isEmpty());
}

void collect (juce::Component& parent, std::vector<AtkObject*>& found)
{
    std::vector<juce::Component*> children;
    for (auto* c : parent.getChildren())
        if (c->isVisible())
            children.push_back (c);
    // The focus order: explicit order first, then top to bottom, left to right.
    const auto key = [] (const juce::Component* c)
    {
        const int order = c->getExplicitFocusOrder();
        return std::make_tuple (order > 0 ? order : std::numeric_limits<int>::max(), c->isAlwaysOnTop() ? 0 : 1,
                                c->getY(), c->getX());
    };
    std::stable_sort (children.begin(), children.end(),
                      [&] (const juce::Component* a, const juce::Component* b) { return key (a) < key (b); });

    for (auto* c : children)
    {
        const bool shown = isShown (*c);
        if (shown)
            found.push_back (objectFor (*c));
        if (! shown || ! c->isFocusContainer())
            collect (*c, found);
    }
}

std::vector<AtkObject*> childrenOf (AtkObject* object)
{
    auto& n = *nodeOf (object);
    if (n.kind == Node::Kind::choiceList)
        return itemsOf (object);
    if (n.kind == Node::Kind::choiceItem || n.component == nullptr)
        return {};
    if (comboOf (n) != nullptr)
        return {listOf (object)};
    // Only a container or a window holds elements; a button's label is its name.
    if (! n.component->isFocusContainer() && ! n.component->isOnDesktop())
        return {};

    std::vector<AtkObject*> children;
    collect (*n.component, children);
    return children;
}

AtkObject* parentOf (AtkObject* object)
{
    auto& n = *nodeOf (object);
    if (n.kind != Node::Kind::element)
        return n.owner;
    if (n.component == nullptr || n.component->isOnDesktop())
        return root();
    for (auto* p = n.component->getParentComponent(); p != nullptr; p = p->getParentComponent())
        if ((p->isFocusContainer() || p->isOnDesktop()) && isShown (*p))
            return objectFor (*p);
    return root();
}

void refreshWindows();

// ---------------------------------------------------------------- AtkObject

const gchar* getName (AtkObject* object)
{
    auto& n = *nodeOf (object);
    n.name = nameOf (n).toStdString();
    return n.name.c_str();
}

const gchar* getDescription (AtkObject* object)
{
    auto& n = *nodeOf (object);
    juce::String text;
    if (auto* handler = handlerOf (n))
        text = handler->getDescription().isNotEmpty() ? handler->getDescription() : handler->getHelp();
    n.description = text.toStdString();
    return n.description.c_str();
}

AtkObject* getParent (AtkObject* object) { return parentOf (object); }

gint getNChildren (AtkObject* object) { return (gint) childrenOf (object).size(); }

AtkObject* refChild (AtkObject* object, gint i)
{
    const auto children = childrenOf (object);
    if (i < 0 || (size_t) i >= children.size())
        return nullptr;
    return ATK_OBJECT (g_object_ref (children[(size_t) i]));
}

gint getIndexInParent (AtkObject* object)
{
    auto* parent = parentOf (object);
    if (parent == root())
    {
        const auto it = std::find (windows.begin(), windows.end(), object);
        return it != windows.end() ? (gint) (it - windows.begin()) : -1;
    }
    const auto siblings = childrenOf (parent);
    const auto it = std::find (siblings.begin(), siblings.end(), object);
    return it != siblings.end() ? (gint) (it - siblings.begin()) : -1;
}

AtkRole getRole (AtkObject* object) { return roleOf (*nodeOf (object)); }

AtkStateSet* refStateSet (AtkObject* object)
{
    auto* set = atk_state_set_new();
    auto& n = *nodeOf (object);
    auto* component = n.component.getComponent();
    if (component == nullptr)
    {
        atk_state_set_add_state (set, ATK_STATE_DEFUNCT);
        return set;
    }

    if (component->isEnabled())
    {
        atk_state_set_add_state (set, ATK_STATE_ENABLED);
        atk_state_set_add_state (set, ATK_STATE_SENSITIVE);
    }
    if (n.kind == Node::Kind::choiceItem)
    {
        auto* box = comboOf (n);
        atk_state_set_add_state (set, ATK_STATE_SELECTABLE);
        atk_state_set_add_state (set, ATK_STATE_VISIBLE);
        if (box != nullptr && box->getSelectedItemIndex() == n.item)
            atk_state_set_add_state (set, ATK_STATE_SELECTED);
        return set;
    }
    if (n.kind == Node::Kind::choiceList)
        return set;

    if (component->isVisible())
        atk_state_set_add_state (set, ATK_STATE_VISIBLE);
    if (component->isShowing())
        atk_state_set_add_state (set, ATK_STATE_SHOWING);
    if (auto* handler = handlerOf (n))
    {
        const auto state = handler->getCurrentState();
        const std::pair<bool, AtkStateType> flags[] = {
            {state.isFocusable(), ATK_STATE_FOCUSABLE},   {isFocused (n), ATK_STATE_FOCUSED},
            {state.isCheckable(), ATK_STATE_CHECKABLE},   {state.isChecked(), ATK_STATE_CHECKED},
            {state.isExpandable(), ATK_STATE_EXPANDABLE}, {state.isExpanded(), ATK_STATE_EXPANDED},
            {state.isCollapsed(), ATK_STATE_COLLAPSED},   {state.isSelectable(), ATK_STATE_SELECTABLE},
            {state.isSelected(), ATK_STATE_SELECTED},
        };
        for (const auto& [on, flag] : flags)
            if (on)
                atk_state_set_add_state (set, flag);
        if (auto* value = handler->getValueInterface(); value != nullptr && value->isReadOnly())
            atk_state_set_add_state (set, ATK_STATE_READ_ONLY);
    }
    if (component->isOnDesktop())
        if (auto* peer = component->getPeer(); peer != nullptr && peer->isFocused())
            atk_state_set_add_state (set, ATK_STATE_ACTIVE);
    return set;
}

void finalizeNode (GObject* object)
{
    auto* n = nodeOf (object);
    for (auto* item : n->items)
        g_object_unref (item);
    if (n->list != nullptr)
        g_object_unref (n->list);
    delete n;
    G_OBJECT_CLASS (parentClass)->finalize (object);
}

void nodeClassInit (gpointer klass, gpointer)
{
    parentClass = g_type_class_peek_parent (klass);
    G_OBJECT_CLASS (klass)->finalize = finalizeNode;
    auto* atk = ATK_OBJECT_CLASS (klass);
    atk->get_name = getName;
    atk->get_description = getDescription;
    atk->get_parent = getParent;
    atk->get_n_children = getNChildren;
    atk->ref_child = refChild;
    atk->get_index_in_parent = getIndexInParent;
    atk->get_role = getRole;
    atk->ref_state_set = refStateSet;
}

// ---------------------------------------------------------------- AtkComponent

void getExtents (AtkComponent* object, gint* x, gint* y, gint* w, gint* h, AtkCoordType coords)
{
    *x = *y = *w = *h = 0;
    auto* component = nodeOf (object)->component.getComponent();
    if (component == nullptr || ! component->isShowing())
        return;
    auto r = component->getScreenBounds();
    if (coords == ATK_XY_WINDOW)
        r -= component->getTopLevelComponent()->getScreenPosition();
    else if (coords == ATK_XY_PARENT && component->getParentComponent() != nullptr)
        r -= component->getParentComponent()->getScreenPosition();
    *x = r.getX();
    *y = r.getY();
    *w = r.getWidth();
    *h = r.getHeight();
}

gboolean grabFocus (AtkComponent* object)
{
    if (auto* handler = handlerOf (*nodeOf (object)))
    {
        handler->grabFocus();
        return TRUE;
    }
    return FALSE;
}

AtkLayer getLayer (AtkComponent* object)
{
    auto* component = nodeOf (object)->component.getComponent();
    return component != nullptr && component->isOnDesktop() ? ATK_LAYER_WINDOW : ATK_LAYER_WIDGET;
}

AtkObject* refAccessibleAtPoint (AtkComponent* object, gint x, gint y, AtkCoordType coords)
{
    auto* handler = handlerOf (*nodeOf (object));
    if (handler == nullptr)
        return nullptr;
    juce::Point<int> p (x, y);
    if (coords == ATK_XY_WINDOW)
        p += handler->getComponent().getTopLevelComponent()->getScreenPosition();
    if (auto* child = handler->getChildAt (p))
        return ATK_OBJECT (g_object_ref (objectFor (child->getComponent())));
    return nullptr;
}

void componentInit (gpointer iface, gpointer)
{
    auto* component = static_cast<AtkComponentIface*> (iface);
    component->get_extents = getExtents;
    component->grab_focus = grabFocus;
    component->get_layer = getLayer;
    component->ref_accessible_at_point = refAccessibleAtPoint;
}

// ---------------------------------------------------------------- AtkAction

// The framework's actions by their toolkit names: a press is a click, showing
// the menu opens a choice box.
struct ActionName
{
    juce::AccessibilityActionType type;
    const char* name;
};
constexpr ActionName kActions[] = {{juce::AccessibilityActionType::press, "click"},
                                   {juce::AccessibilityActionType::toggle, "toggle"},
                                   {juce::AccessibilityActionType::showMenu, "open"}};

std::vector<ActionName> actionsOf (Node& n)
{
    if (n.kind == Node::Kind::choiceItem)
        return {{juce::AccessibilityActionType::press, "click"}};
    std::vector<ActionName> found;
    if (auto* handler = handlerOf (n))
        for (const auto& action : kActions)
            if (handler->getActions().contains (action.type))
                found.push_back (action);
    return found;
}

gint getNActions (AtkAction* object) { return (gint) actionsOf (*nodeOf (object)).size(); }

const gchar* getActionName (AtkAction* object, gint i)
{
    auto& n = *nodeOf (object);
    const auto actions = actionsOf (n);
    if (i < 0 || (size_t) i >= actions.size())
        return nullptr;
    n.actionName = actions[(size_t) i].name;
    return n.actionName.c_str();
}

gboolean doAction (AtkAction* object, gint i)
{
    auto& n = *nodeOf (object);
    const auto actions = actionsOf (n);
    if (i < 0 || (size_t) i >= actions.size())
        return FALSE;

    // Run after the bus call has been answered: a press may open a menu or a
    // window, and the client must not wait for that.
    const auto type = actions[(size_t) i].type;
    const auto kind = n.kind;
    const int item = n.item;
    juce::MessageManager::callAsync (
        [component = n.component, type, kind, item]
        {
            if (component == nullptr)
                return;
            if (kind == Node::Kind::choiceItem)
            {
                if (auto* box = dynamic_cast<juce::ComboBox*> (component.getComponent()))
                    box->setSelectedItemIndex (item, juce::sendNotificationSync);
            }
            else if (auto* handler = component->getAccessibilityHandler())
            {
                handler->getActions().invoke (type);
            }
        });
    return TRUE;
}

void actionInit (gpointer iface, gpointer)
{
    auto* action = static_cast<AtkActionIface*> (iface);
    action->get_n_actions = getNActions;
    action->get_name = getActionName;
    action->get_localized_name = getActionName;
    action->do_action = doAction;
}

// ---------------------------------------------------------------- AtkValue

void getValueAndText (AtkValue* object, gdouble* value, gchar** text)
{
    auto& n = *nodeOf (object);
    if (value != nullptr)
        *value = currentValue (n);
    if (text != nullptr)
        *text = g_strdup (valueText (n).toRawUTF8());
}

AtkRange* getRange (AtkValue* object)
{
    const auto r = rangeOf (*nodeOf (object));
    return r.valid ? atk_range_new (r.low, r.high, nullptr) : nullptr;
}

gdouble getIncrement (AtkValue* object) { return rangeOf (*nodeOf (object)).step; }

void setValueNew (AtkValue* object, const gdouble v) { setValue (*nodeOf (object), v); }

// The older calls, which some clients still make.
void getCurrentValue (AtkValue* object, GValue* v)
{
    g_value_init (v, G_TYPE_DOUBLE);
    g_value_set_double (v, currentValue (*nodeOf (object)));
}

void getMinimumValue (AtkValue* object, GValue* v)
{
    g_value_init (v, G_TYPE_DOUBLE);
    g_value_set_double (v, rangeOf (*nodeOf (object)).low);
}

void getMaximumValue (AtkValue* object, GValue* v)
{
    g_value_init (v, G_TYPE_DOUBLE);
    g_value_set_double (v, rangeOf (*nodeOf (object)).high);
}

void getMinimumIncrement (AtkValue* object, GValue* v)
{
    g_value_init (v, G_TYPE_DOUBLE);
    g_value_set_double (v, rangeOf (*nodeOf (object)).step);
}

gboolean setCurrentValue (AtkValue* object, const GValue* v)
{
    if (! G_VALUE_HOLDS_DOUBLE (v))
        return FALSE;
    return setValue (*nodeOf (object), g_value_get_double (v)) ? TRUE : FALSE;
}

void valueInit (gpointer iface, gpointer)
{
    auto* value = static_cast<AtkValueIface*> (iface);
    value->get_value_and_text = getValueAndText;
    value->get_range = getRange;
    value->get_increment = getIncrement;
    value->set_value = setValueNew;
    value->get_current_value = getCurrentValue;
    value->get_minimum_value = getMinimumValue;
    value->get_maximum_value = getMaximumValue;
    value->get_minimum_increment = getMinimumIncrement;
    value->set_current_value = setCurrentValue;
}

// ---------------------------------------------------------------- types

GType nodeType()
{
    static GType type = 0;
    if (type == 0)
    {
        GTypeInfo info{};
        info.class_size = sizeof (AtkObjectClass);
        info.class_init = nodeClassInit;
        info.instance_size = sizeof (NodeObject);
        type = g_type_register_static (ATK_TYPE_OBJECT, "VelkAtkNode", &info, GTypeFlags (0));
        const GInterfaceInfo component{componentInit, nullptr, nullptr};
        const GInterfaceInfo action{actionInit, nullptr, nullptr};
        g_type_add_interface_static (type, ATK_TYPE_COMPONENT, &component);
        g_type_add_interface_static (type, ATK_TYPE_ACTION, &action);
    }
    return type;
}

// An element with a value: a node that also answers the value interface.
GType valueNodeType()
{
    static GType type = 0;
    if (type == 0)
    {
        GTypeInfo info{};
        info.class_size = sizeof (AtkObjectClass);
        info.instance_size = sizeof (NodeObject);
        type = g_type_register_static (nodeType(), "VelkAtkValueNode", &info, GTypeFlags (0));
        const GInterfaceInfo value{valueInit, nullptr, nullptr};
        g_type_add_interface_static (type, ATK_TYPE_VALUE, &value);
    }
    return type;
}

AtkObject* makeNode (GType type, Node::Kind kind, juce::Component* component, AtkObject* owner, int item)
{
    auto* object = ATK_OBJECT (g_object_new (type, nullptr));
    auto* n = new Node();
    n->kind = kind;
    n->component = component;
    n->owner = owner;
    n->item = item;
    reinterpret_cast<NodeObject*> (object)->node = n;
    return object;
}

// ---------------------------------------------------------------- root

const gchar* rootName (AtkObject*) { return applicationName.c_str(); }
AtkObject* rootParent (AtkObject*) { return nullptr; }
AtkRole rootRole (AtkObject*) { return ATK_ROLE_APPLICATION; }

gint rootNChildren (AtkObject*)
{
    refreshWindows();
    return (gint) windows.size();
}

AtkObject* rootChild (AtkObject*, gint i)
{
    refreshWindows();
    if (i < 0 || (size_t) i >= windows.size())
        return nullptr;
    return ATK_OBJECT (g_object_ref (windows[(size_t) i]));
}

void rootClassInit (gpointer klass, gpointer)
{
    auto* atk = ATK_OBJECT_CLASS (klass);
    atk->get_name = rootName;
    atk->get_parent = rootParent;
    atk->get_role = rootRole;
    atk->get_n_children = rootNChildren;
    atk->ref_child = rootChild;
}

GType rootType()
{
    static GType type = 0;
    if (type == 0)
    {
        GTypeInfo info{};
        info.class_size = sizeof (AtkObjectClass);
        info.class_init = rootClassInit;
        info.instance_size = sizeof (RootObject);
        type = g_type_register_static (ATK_TYPE_OBJECT, "VelkAtkRoot", &info, GTypeFlags (0));
    }
    return type;
}

// The visible windows of this process with an accessibility element, in the
// desktop's order; without events, for the calls that read them.
std::vector<AtkObject*> currentWindows()
{
    std::vector<AtkObject*> found;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i); window != nullptr && window->isVisible())
            if (window->getAccessibilityHandler() != nullptr)
                found.push_back (objectFor (*window));
    return found;
}

void refreshWindows()
{
    auto now = currentWindows();
    for (auto* window : now)
        g_object_ref (window);
    for (auto* window : windows)
        g_object_unref (window);
    windows = std::move (now);
}

void emitChildrenChanged (AtkObject* parent, const char* what, gint index, AtkObject* child)
{
    g_signal_emit_by_name (parent, what, (guint) index, child, nullptr);
}

void notifyFocus (AtkObject* object, bool on)
{
    atk_object_notify_state_change (object, ATK_STATE_FOCUSED, on ? TRUE : FALSE);
    if (on)
    {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        atk_focus_tracker_notify (object); // the older focus event, still read by clients
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
}
} // namespace

AtkObject* root()
{
    if (rootObject == nullptr)
    {
        // The interfaces' signals exist once a class implementing them is made;
        // the bridge looks them up by name when it starts.
        g_type_class_unref (g_type_class_ref (valueNodeType()));
        rootObject = ATK_OBJECT (g_object_new (rootType(), nullptr));
    }
    return rootObject;
}

void setApplicationName (const juce::String& name) { applicationName = name.toStdString(); }

AtkObject* objectFor (juce::Component& component)
{
    const auto it = elements.find (&component);
    if (it != elements.end())
    {
        if (nodeOf (it->second)->component == &component)
            return it->second;
        // A new component at the address of a deleted one.
        atk_object_notify_state_change (it->second, ATK_STATE_DEFUNCT, TRUE);
        g_object_unref (it->second);
        elements.erase (it);
    }
    // A value with a range (knob, level) or a choice; a label's text is its name.
    auto* handler = component.getAccessibilityHandler();
    auto* value = handler != nullptr ? handler->getValueInterface() : nullptr;
    const bool valued =
        dynamic_cast<juce::ComboBox*> (&component) != nullptr || (value != nullptr && value->getRange().isValid());
    auto* object = makeNode (valued ? valueNodeType() : nodeType(), Node::Kind::element, &component, nullptr, -1);
    elements[&component] = object;
    return object;
}

juce::Component* componentOf (AtkObject* object)
{
    if (object == nullptr || ! G_TYPE_CHECK_INSTANCE_TYPE (object, nodeType()))
        return nullptr;
    return nodeOf (object)->component.getComponent();
}

void announceChanges()
{
    // Windows opened and closed: a menu, a tooltip, a dialog.
    auto now = currentWindows();
    for (size_t i = 0; i < windows.size(); ++i)
        if (std::find (now.begin(), now.end(), windows[i]) == now.end())
            emitChildrenChanged (root(), "children-changed::remove", (gint) i, windows[i]);
    for (size_t i = 0; i < now.size(); ++i)
        if (std::find (windows.begin(), windows.end(), now[i]) == windows.end())
            emitChildrenChanged (root(), "children-changed::add", (gint) i, now[i]);
    refreshWindows();

    // Elements whose component is gone: defunct, and out of the cache.
    for (auto it = elements.begin(); it != elements.end();)
    {
        if (nodeOf (it->second)->component == nullptr)
        {
            if (it->second == focused)
                focused = nullptr;
            atk_object_notify_state_change (it->second, ATK_STATE_DEFUNCT, TRUE);
            g_object_unref (it->second);
            it = elements.erase (it);
        }
        else
        {
            ++it;
        }
    }

    // The keyboard focus: the focused component, or the nearest one above it
    // with an accessibility element.
    AtkObject* nowFocused = nullptr;
    for (auto* c = juce::Component::getCurrentlyFocusedComponent(); c != nullptr; c = c->getParentComponent())
        if (c->getAccessibilityHandler() != nullptr)
        {
            nowFocused = objectFor (*c);
            break;
        }
    if (nowFocused != focused)
    {
        if (focused != nullptr)
            notifyFocus (focused, false);
        focused = nowFocused;
        if (focused != nullptr)
            notifyFocus (focused, true);
    }

    // Values and names, from the mouse, the host, automation or a preset.
    for (const auto& [component, object] : elements)
    {
        auto& n = *nodeOf (object);
        const auto name = nameOf (n);
        if (name != n.shownName)
        {
            const bool first = n.shownName.isEmpty();
            n.shownName = name;
            if (! first)
                g_object_notify (G_OBJECT (object), "accessible-name");
        }
        if (! hasValue (n))
            continue;
        const auto text = valueText (n);
        if (text != n.shownValue)
        {
            const bool first = n.shownValue.isEmpty();
            n.shownValue = text;
            if (! first)
                g_object_notify (G_OBJECT (object), "accessible-value");
        }
    }
}

void clear()
{
    for (auto* window : windows)
        g_object_unref (window);
    windows.clear();
    for (auto& [component, object] : elements)
        g_object_unref (object);
    elements.clear();
    focused = nullptr;
    if (rootObject != nullptr)
        g_object_unref (rootObject);
    rootObject = nullptr;
}
} // namespace velk::plugin::atspi
