// The toolkit object type of an element: its role, name, description, state,
// parent and children, as the framework's accessibility tree has them.

#include "plugin/AtspiObjects.h"

#include "plugin/AtspiNode.h"

#include <algorithm>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace velk::plugin::atspi
{
namespace
{
// Answers the toolkit's questions about an element from the live component each time: role, state
// and children are worked out on every call, and what stays in the node is the returned text, a
// box's list and the list's items. The three registered types share one set of class functions,
// since the list and value types derive from the plain node and add one interface each. Children
// and parents are found by separate walks that must follow the same rules, because an object's
// index is its place in its parent's freshly collected children. A node must come from makeNode,
// which attaches the data the functions read.
gpointer parentClass = nullptr; // of the node type, for finalize

// ---------------------------------------------------------------- roles and state

AtkRole roleOf (Node& n)
{
    // The two choice kinds are answered before the handler is asked for: handlerOf gives nullptr
    // for them, which would turn their role into ATK_ROLE_INVALID.
    if (n.kind == Node::Kind::choiceList)
        return ATK_ROLE_MENU;
    if (n.kind == Node::Kind::choiceItem)
        return ATK_ROLE_MENU_ITEM;
    auto* handler = handlerOf (n);
    if (handler == nullptr)
        return ATK_ROLE_INVALID;
    // A role the framework has no name for, as the component states it.
    const auto own = n.component->getProperties()["atspiRole"].toString();
    // The property wins over both the window rule and the table below. ATK looks the text up among
    // its own role names and gives ATK_ROLE_INVALID for one it does not know.
    if (own.isNotEmpty())
        return atk_role_for_name (own.toRawUTF8());
    // A window without a role of its own (a plug-in's editor in a host) is a frame.
    if (n.component->isOnDesktop() && handler->getRole() == juce::AccessibilityRole::unspecified)
        return ATK_ROLE_FRAME;

    using R = juce::AccessibilityRole;
    // clang-format off
    static const std::pair<R, AtkRole> roles[] = {
        {R::button, ATK_ROLE_PUSH_BUTTON},
        {R::toggleButton, ATK_ROLE_TOGGLE_BUTTON},
        {R::radioButton, ATK_ROLE_RADIO_BUTTON},
        {R::comboBox, ATK_ROLE_COMBO_BOX},
        {R::image, ATK_ROLE_IMAGE},
        {R::slider, ATK_ROLE_SLIDER},
        {R::label, ATK_ROLE_LABEL},
        {R::staticText, ATK_ROLE_STATIC},
        {R::editableText, ATK_ROLE_ENTRY},
        {R::menuItem, ATK_ROLE_MENU_ITEM},
        {R::menuBar, ATK_ROLE_MENU_BAR},
        {R::popupMenu, ATK_ROLE_MENU},
        {R::table, ATK_ROLE_TABLE},
        {R::tableHeader, ATK_ROLE_TABLE_COLUMN_HEADER},
        {R::column, ATK_ROLE_TABLE_COLUMN_HEADER},
        {R::row, ATK_ROLE_TABLE_ROW},
        {R::cell, ATK_ROLE_TABLE_CELL},
        {R::hyperlink, ATK_ROLE_LINK},
        {R::list, ATK_ROLE_LIST},
        {R::listItem, ATK_ROLE_LIST_ITEM},
        {R::tree, ATK_ROLE_TREE},
        {R::treeItem, ATK_ROLE_TREE_ITEM},
        {R::progressBar, ATK_ROLE_PROGRESS_BAR},
        {R::group, ATK_ROLE_PANEL},
        {R::dialogWindow, ATK_ROLE_DIALOG},
        {R::window, ATK_ROLE_FRAME},
        {R::scrollBar, ATK_ROLE_SCROLL_BAR},
        {R::tooltip, ATK_ROLE_TOOL_TIP},
        {R::splashScreen, ATK_ROLE_WINDOW},
        {R::ignored, ATK_ROLE_REDUNDANT_OBJECT},
        {R::unspecified, ATK_ROLE_PANEL},
    };
    // clang-format on
    for (const auto& [role, atk] : roles)
        if (role == handler->getRole())
            return atk;
    return ATK_ROLE_UNKNOWN;
}

} // namespace

juce::String nameOf (Node& n)
{
    // The text is read from the box by index on each call, so an entry renamed in place is
    // reported without rebuilding its item. Once the box is gone, the function falls through to
    // the empty string at the end.
    if (n.kind == Node::Kind::choiceItem)
        if (auto* box = comboOf (n))
            return box->getItemText (n.item);
    if (n.kind == Node::Kind::choiceList)
        if (auto* box = comboOf (n))
            return box->getTitle();
    if (auto* handler = handlerOf (n))
    {
        auto title = handler->getTitle();
        // A desktop window tries its title, then its component name, then the plug-in's name; an
        // untitled element inside a window stays nameless.
        if (title.isEmpty() && n.component->isOnDesktop())
            title = n.component->getName();
        // A plug-in's editor on the host's window: named as the plug-in.
        if (title.isEmpty() && n.component->isOnDesktop())
            title = JucePlugin_Name;
        return title;
    }
    return {};
}

namespace
{

bool isFocused (Node& n)
{
    // Either kind of focus counts, the accessibility focus or the keyboard focus. Passing false
    // leaves out focus held by a child, so a container is not reported as focused along with the
    // control inside it.
    auto* handler = handlerOf (n);
    return handler != nullptr && (handler->hasFocus (false) || n.component->hasKeyboardFocus (false));
}

// ---------------------------------------------------------------- children

AtkObject* listOf (AtkObject* box)
{
    auto& n = *nodeOf (box);
    // The one reference makeNode returns belongs to the box's node and is dropped in finalizeNode.
    // The list points back to the box through its owner without holding a reference.
    if (n.list == nullptr)
        n.list = makeNode (listNodeType(), Node::Kind::choiceList, n.component.getComponent(), box, -1);
    return n.list;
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

// Appends depth first, each shown element ahead of what lies below it. A shown focus container is
// added but not entered, as its contents are its own children. A shown element that is no
// container is added and its shown descendants follow it as siblings, which is why childrenOf
// gives no children for such an element.
void collect (juce::Component& parent, std::vector<AtkObject*>& found)
{
    std::vector<juce::Component*> children;
    // An invisible child is dropped together with everything below it.
    for (auto* c : parent.getChildren())
        if (c->isVisible())
            children.push_back (c);
    // The focus order: explicit order first, then top to bottom, left to right.
    const auto key = [] (const juce::Component* c)
    {
        const int order = c->getExplicitFocusOrder();
        // Order 0 means none was set, so it becomes the largest int and sorts last: orders 2, 0
        // and 1 come out as 1, 2, 0. Among equals, always-on-top components lead, then the smaller
        // y, then the smaller x; a full tie keeps the parent's child order because the sort is
        // stable.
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

// The pointers are borrowed: the cache, the box's node or the list's node holds the references. A
// caller that hands one out must add its own, as refChild does.
std::vector<AtkObject*> childrenOf (AtkObject* object)
{
    auto& n = *nodeOf (object);
    // Asked before the test for a deleted component, so that itemsOf can drop its items when the
    // box has gone.
    if (n.kind == Node::Kind::choiceList)
        return itemsOf (object);
    if (n.kind == Node::Kind::choiceItem || n.component == nullptr)
        return {};
    // A combo box has exactly one child, its choice list; the framework components inside it are
    // not reported as its children.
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
    // Lists and items are not in the component tree, so their parent is the owner given when they
    // were made.
    if (n.kind != Node::Kind::element)
        return n.owner;
    if (n.component == nullptr || n.component->isOnDesktop())
        return root();
    // The walk goes up to the nearest shown container or window. Passing over a container that
    // isShown rejects matches collect, which lifts such a container's children to the level above.
    // Changing one walk without the other would give a child a parent that does not list it.
    for (auto* p = n.component->getParentComponent(); p != nullptr; p = p->getParentComponent())
        if ((p->isFocusContainer() || p->isOnDesktop()) && isShown (*p))
            return objectFor (*p);
    return root();
}

// ---------------------------------------------------------------- AtkObject

const gchar* getName (AtkObject* object)
{
    auto& n = *nodeOf (object);
    // The text is kept in the node because the caller gets a bare pointer; it holds until the name
    // of this same object is asked for again.
    n.name = nameOf (n).toStdString();
    return n.name.c_str();
}

const gchar* getDescription (AtkObject* object)
{
    auto& n = *nodeOf (object);
    juce::String text;
    // The help text stands in when there is no description. With no handler the result is an empty
    // string, not nullptr.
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
    // The negative test comes first, since the cast to size_t would turn -1 into a huge number.
    if (i < 0 || (size_t) i >= children.size())
        return nullptr;
    // ATK's ref_child hands the caller a reference of its own, so one is added to the borrowed
    // pointer.
    return ATK_OBJECT (g_object_ref (children[(size_t) i]));
}

gint getIndexInParent (AtkObject* object)
{
    auto* parent = parentOf (object);
    // Windows are numbered by the application; every other object is searched for among its
    // parent's children, which are collected anew, and -1 means it is not among them.
    if (parent == root())
        return (gint) windowIndex (object);
    const auto siblings = childrenOf (parent);
    const auto it = std::find (siblings.begin(), siblings.end(), object);
    return it != siblings.end() ? (gint) (it - siblings.begin()) : -1;
}

AtkRole getRole (AtkObject* object) { return roleOf (*nodeOf (object)); }

AtkStateSet* refStateSet (AtkObject* object)
{
    // The new set is the caller's to release.
    auto* set = atk_state_set_new();
    auto& n = *nodeOf (object);
    auto* component = n.component.getComponent();
    if (component == nullptr)
    {
        // Once the component is deleted, defunct is the only state reported.
        atk_state_set_add_state (set, ATK_STATE_DEFUNCT);
        return set;
    }

    // For a list or an item the component is the combo box, so these follow whether the box is
    // enabled.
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
        // With entry 2 chosen, only the item with index 2 is selected. With nothing chosen the
        // box's index is -1, which matches no item.
        if (box != nullptr && box->getSelectedItemIndex() == n.item)
            atk_state_set_add_state (set, ATK_STATE_SELECTED);
        return set;
    }
    // The list stops here with neither visible nor showing set.
    if (n.kind == Node::Kind::choiceList)
        return set;

    if (component->isVisible())
        atk_state_set_add_state (set, ATK_STATE_VISIBLE);
    if (component->isShowing())
        atk_state_set_add_state (set, ATK_STATE_SHOWING);
    if (auto* handler = handlerOf (n))
    {
        const auto state = handler->getCurrentState();
        // Each pair joins a condition to the state it adds. Focus comes from isFocused rather than
        // from the handler's state, so that keyboard focus counts too.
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

// The value as the panel shows it ("2.50 kHz", "SAW"), as the web's valuetext:
// screen readers speak it in place of the bare number.
AtkAttributeSet* getAttributes (AtkObject* object)
{
    auto& n = *nodeOf (object);
    // A null set is ATK's empty list, returned when there is no value or no text for it.
    if (n.kind != Node::Kind::element || ! hasValue (n))
        return nullptr;
    const auto text = valueText (n);
    if (text.isEmpty())
        return nullptr;
    // The receiver frees the set with the name and value in it, so both strings must be heap
    // copies, the literal included.
    auto* attribute = g_new (AtkAttribute, 1);
    attribute->name = g_strdup ("valuetext");
    attribute->value = g_strdup (text.toRawUTF8());
    return g_slist_prepend (nullptr, attribute);
}

void finalizeNode (GObject* object)
{
    // Runs when the last reference goes. The node gives up its items and its list first, and the
    // parent class comes last because it ends the object itself.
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
    // Runs for the plain node type alone: the derived types register no class_init and inherit the
    // filled-in table. This must stay so, because a second run for a derived type would set
    // parentClass to the node class and finalizeNode would then call itself without end.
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
    atk->get_attributes = getAttributes;
}

} // namespace

// ---------------------------------------------------------------- types

GType nodeType()
{
    static GType type = 0;
    if (type == 0)
    {
        GTypeInfo info{};
        info.class_size = sizeof (AtkObjectClass);
        info.class_init = nodeClassInit;
        // The instance is larger than an AtkObject by the node pointer, while the class adds
        // nothing to AtkObjectClass.
        info.instance_size = sizeof (NodeObject);
        type = g_type_register_static (ATK_TYPE_OBJECT, typeName ("VelkAtkNode").c_str(), &info, GTypeFlags (0));
        const GInterfaceInfo component{componentInit, nullptr, nullptr};
        const GInterfaceInfo action{actionInit, nullptr, nullptr};
        // The interfaces are added right after registration, before a first instance can bring the
        // class into being.
        g_type_add_interface_static (type, ATK_TYPE_COMPONENT, &component);
        g_type_add_interface_static (type, ATK_TYPE_ACTION, &action);
    }
    return type;
}

namespace
{

// An element with a value: a node that also answers the value interface.
} // namespace

// A choice list: a node that also answers the selection interface, through which
// screen readers find the entry a box shows.
GType listNodeType()
{
    static GType type = 0;
    if (type == 0)
    {
        // No class_init is set, so names, roles, children and finalizing all come from the node
        // type.
        GTypeInfo info{};
        info.class_size = sizeof (AtkObjectClass);
        info.instance_size = sizeof (NodeObject);
        type = g_type_register_static (nodeType(), typeName ("VelkAtkListNode").c_str(), &info, GTypeFlags (0));
        const GInterfaceInfo selection{selectionInit, nullptr, nullptr};
        g_type_add_interface_static (type, ATK_TYPE_SELECTION, &selection);
    }
    return type;
}

GType valueNodeType()
{
    static GType type = 0;
    if (type == 0)
    {
        GTypeInfo info{};
        info.class_size = sizeof (AtkObjectClass);
        info.instance_size = sizeof (NodeObject);
        type = g_type_register_static (nodeType(), typeName ("VelkAtkValueNode").c_str(), &info, GTypeFlags (0));
        const GInterfaceInfo value{valueInit, nullptr, nullptr};
        g_type_add_interface_static (type, ATK_TYPE_VALUE, &value);
    }
    return type;
}

AtkObject* makeNode (GType type, Node::Kind kind, juce::Component* component, AtkObject* owner, int item)
{
    // GObject zero-fills the instance, so the node pointer is null until it is set below. The
    // caller owns the one reference returned; owner is stored without taking one.
    auto* object = ATK_OBJECT (g_object_new (type, nullptr));
    auto* n = new Node();
    n->kind = kind;
    n->component = component;
    n->owner = owner;
    n->item = item;
    reinterpret_cast<NodeObject*> (object)->node = n;
    return object;
}

const std::vector<AtkObject*>& itemsOf (AtkObject* list)
{
    auto& n = *nodeOf (list);
    auto* box = comboOf (n);
    const size_t count = box != nullptr ? (size_t) box->getNumItems() : 0;
    // Items are rebuilt only when the number of entries changes. Going from 4 to 5 entries
    // releases the four old items and makes five with indices 0 to 4; replacing texts at the same
    // count keeps the objects, whose names are read live. A deleted box counts as 0 entries, which
    // empties the list.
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

} // namespace velk::plugin::atspi
