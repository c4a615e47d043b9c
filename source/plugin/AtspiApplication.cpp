// The application object at the top of the tree, the objects of the elements a
// client has seen (kept while their components live), and the change events.

#include "plugin/AtspiNode.h"
#include "plugin/AtspiObjects.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace velk::plugin::atspi
{
namespace
{
struct RootObject
{
    AtkObject parent;
};

std::map<const juce::Component*, AtkObject*> elements; // one reference each
std::vector<AtkObject*> windows;                       // the root's children, one reference each
std::string applicationName = "application";
AtkObject* rootObject = nullptr;
AtkObject* focused = nullptr;

void refreshWindows();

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
        type = g_type_register_static (ATK_TYPE_OBJECT, typeName ("VelkAtkRoot").c_str(), &info, GTypeFlags (0));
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

int windowIndex (AtkObject* object)
{
    const auto it = std::find (windows.begin(), windows.end(), object);
    return it != windows.end() ? (int) (it - windows.begin()) : -1;
}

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
