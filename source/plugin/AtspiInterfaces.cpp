// The toolkit interfaces of an element's object: its value (a choice box's entry
// or a ranged value), its place on the screen and focus, and its actions.

#include "plugin/AtspiNode.h"
#include "plugin/AtspiObjects.h"

#include <cmath>

namespace velk::plugin::atspi
{
// ---------------------------------------------------------------- values

bool hasValue (Node& n)
{
    // A choice box counts even without a value interface, but nothing counts once the handler is
    // gone.
    auto* handler = handlerOf (n);
    auto* value = handler != nullptr ? handler->getValueInterface() : nullptr;
    return handler != nullptr && (comboOf (n) != nullptr || (value != nullptr && value->getRange().isValid()));
}

// For a choice box the value is the entry's index, -1 when none is selected. An object with
// neither box nor value interface reads 0.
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

namespace
{
// The defaults stand for no range. Callers that skip the valid flag then read zeros.
struct Range
{
    bool valid = false;
    double low = 0.0, high = 0.0, step = 0.0;
};

Range rangeOf (Node& n)
{
    // A box of four entries gives 0 to 3 in steps of 1. An empty one is marked invalid, and jmax
    // keeps its upper end at 0 instead of -1.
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
} // namespace

// Returns false when nothing was set: no box or value interface, a read-only value, or an index
// outside the box.
bool setValue (Node& n, double v)
{
    if (auto* box = comboOf (n))
    {
        // Rounds to the nearest entry: 1.6 picks index 2, while 3.5 in a box of four rounds to 4
        // and is refused.
        const int index = (int) std::lround (v);
        if (index < 0 || index >= box->getNumItems())
            return false;
        // The synchronous notification runs the box's listeners before this returns.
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

namespace
{
// ---------------------------------------------------------------- AtkComponent

void getExtents (AtkComponent* object, gint* x, gint* y, gint* w, gint* h, AtkCoordType coords)
{
    *x = *y = *w = *h = 0;
    // The zeros set above remain the answer for a component that is deleted or not showing.
    auto* component = nodeOf (object)->component.getComponent();
    if (component == nullptr || ! component->isShowing())
        return;
    // Starts from screen coordinates and subtracts the origin asked for: an element at x 340 in a
    // window at x 300 reports 40. A component without a parent keeps its screen position for
    // parent coordinates.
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

// TRUE means the request reached a handler, not that the focus has moved.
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

// Returns a new reference that the caller must release, apart from the one the element cache
// holds.
AtkObject* refAccessibleAtPoint (AtkComponent* object, gint x, gint y, AtkCoordType coords)
{
    auto* handler = handlerOf (*nodeOf (object));
    if (handler == nullptr)
        return nullptr;
    // The handler looks children up by screen position, so a window point is shifted first: (40,
    // 10) in a window at (300, 200) becomes (340, 210).
    juce::Point<int> p (x, y);
    if (coords == ATK_XY_WINDOW)
        p += handler->getComponent().getTopLevelComponent()->getScreenPosition();
    if (auto* child = handler->getChildAt (p))
        return ATK_OBJECT (g_object_ref (objectFor (child->getComponent())));
    return nullptr;
}

} // namespace

// GObject calls this to fill the interface's method table. Slots not set here keep the interface's
// defaults.
void componentInit (gpointer iface, gpointer)
{
    auto* component = static_cast<AtkComponentIface*> (iface);
    component->get_extents = getExtents;
    component->grab_focus = grabFocus;
    component->get_layer = getLayer;
    component->ref_accessible_at_point = refAccessibleAtPoint;
}

namespace
{

// ---------------------------------------------------------------- AtkAction

// The framework's actions by their toolkit names: a press is a click, showing
// the menu opens a choice box.
struct ActionName
{
    juce::AccessibilityActionType type;
    const char* name;
};
// The order here sets the order of the action indices that clients see.
constexpr ActionName kActions[] = {{juce::AccessibilityActionType::press, "click"},
                                   {juce::AccessibilityActionType::toggle, "toggle"},
                                   {juce::AccessibilityActionType::showMenu, "open"}};

// An index counts only the actions on offer: a handler with toggle and showMenu has toggle at 0
// and open at 1. The list is rebuilt on each call, so an index can shift when the handler's
// actions change.
std::vector<ActionName> actionsOf (Node& n)
{
    // An entry's component is the choice box itself, so asking the handler would list the box's
    // actions instead of the entry's.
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
    // Kept in the node because the caller receives a bare pointer that must outlive this call. The
    // next name asked of the same node replaces it.
    n.actionName = actions[(size_t) i].name;
    return n.actionName.c_str();
}

// TRUE means the action was queued. It may still do nothing if the component is deleted before it
// runs.
gboolean doAction (AtkAction* object, gint i)
{
    auto& n = *nodeOf (object);
    const auto actions = actionsOf (n);
    if (i < 0 || (size_t) i >= actions.size())
        return FALSE;

    // Run after the bus call has been answered: a press may open a menu or a
    // window, and the client must not wait for that.
    const auto type = actions[(size_t) i].type;
    // Copied out so that the queued call doesn't refer to the node, which may be gone by then. The
    // component is checked again for null when it runs.
    const auto kind = n.kind;
    const int item = n.item;
    juce::MessageManager::callAsync (
        [component = n.component, type, kind, item]
        {
            if (component == nullptr)
                return;
            if (kind == Node::Kind::choiceItem)
            {
                // A click on an entry selects its index in the box, without opening the menu.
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

} // namespace

void actionInit (gpointer iface, gpointer)
{
    auto* action = static_cast<AtkActionIface*> (iface);
    action->get_n_actions = getNActions;
    action->get_name = getActionName;
    action->get_localized_name = getActionName;
    action->do_action = doAction;
}

namespace
{

// ---------------------------------------------------------------- AtkValue

void getValueAndText (AtkValue* object, gdouble* value, gchar** text)
{
    auto& n = *nodeOf (object);
    // Either output may be null when the client wants only the other. The text is a copy the
    // caller frees.
    if (value != nullptr)
        *value = currentValue (n);
    if (text != nullptr)
        *text = g_strdup (valueText (n).toRawUTF8());
}

// Null tells the client that there is no range. Otherwise the caller owns the new range.
AtkRange* getRange (AtkValue* object)
{
    const auto r = rangeOf (*nodeOf (object));
    return r.valid ? atk_range_new (r.low, r.high, nullptr) : nullptr;
}

gdouble getIncrement (AtkValue* object) { return rangeOf (*nodeOf (object)).step; }

// This slot returns nothing, so a refused value just leaves the element as it was.
void setValueNew (AtkValue* object, const gdouble v) { setValue (*nodeOf (object), v); }

// The older calls, which some clients still make.
void getCurrentValue (AtkValue* object, GValue* v)
{
    // g_value_init needs a zeroed GValue, so the caller must not pass one already in use.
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
    // Other number types are refused, not converted, since reading them as a double would be
    // invalid.
    if (! G_VALUE_HOLDS_DOUBLE (v))
        return FALSE;
    return setValue (*nodeOf (object), g_value_get_double (v)) ? TRUE : FALSE;
}

} // namespace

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

namespace
{

} // namespace
namespace
{

// ---------------------------------------------------------------- AtkSelection (choice lists)

juce::ComboBox* boxOfList (AtkSelection* object) { return comboOf (*nodeOf (object)); }

// A choice box has at most one selected entry, so the count is 0 or 1.
gint getSelectionCount (AtkSelection* object)
{
    auto* box = boxOfList (object);
    return box != nullptr && box->getSelectedItemIndex() >= 0 ? 1 : 0;
}

// Here i counts among the selected entries, not in the list, so only 0 can match.
AtkObject* refSelection (AtkSelection* object, gint i)
{
    auto* box = boxOfList (object);
    if (box == nullptr || i != 0)
        return nullptr;
    // The entry objects and the box's own index are separate, so the index is checked against the
    // list before use. The caller gets its own reference.
    const auto& items = itemsOf (ATK_OBJECT (object));
    const int selected = box->getSelectedItemIndex();
    if (selected < 0 || (size_t) selected >= items.size())
        return nullptr;
    return ATK_OBJECT (g_object_ref (items[(size_t) selected]));
}

// Unlike in refSelection, i is a position in the whole list.
gboolean isChildSelected (AtkSelection* object, gint i)
{
    auto* box = boxOfList (object);
    return box != nullptr && box->getSelectedItemIndex() == i ? TRUE : FALSE;
}

// Choosing an entry selects it as a click on it in the menu does.
gboolean addSelection (AtkSelection* object, gint i)
{
    auto* box = boxOfList (object);
    if (box == nullptr || i < 0 || i >= box->getNumItems())
        return FALSE;
    // Queued, as doAction does, so the client is answered before the box's listeners run. The safe
    // pointer turns null if the box is deleted meanwhile.
    juce::MessageManager::callAsync (
        [box = juce::Component::SafePointer<juce::ComboBox> (box), i]
        {
            if (box != nullptr)
                box->setSelectedItemIndex (i, juce::sendNotificationSync);
        });
    return TRUE;
}

} // namespace

void selectionInit (gpointer iface, gpointer)
{
    auto* selection = static_cast<AtkSelectionIface*> (iface);
    selection->get_selection_count = getSelectionCount;
    selection->ref_selection = refSelection;
    selection->is_child_selected = isChildSelected;
    selection->add_selection = addSelection;
}

} // namespace velk::plugin::atspi
