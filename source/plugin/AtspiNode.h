#pragma once

// What each toolkit object of the screen-reader bridge stands for, and the
// toolkit interfaces the objects answer (component, action, value), shared by
// the object types (AtspiObjects.cpp), the interfaces (AtspiInterfaces.cpp) and
// the application with its cache of objects (AtspiApplication.cpp).

#include <juce_gui_basics/juce_gui_basics.h>

#include <atk/atk.h>

#include <string>
#include <vector>

namespace velk::plugin::atspi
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
};

struct NodeObject
{
    AtkObject parent;
    Node* node;
};

inline Node* nodeOf (gpointer object) { return reinterpret_cast<NodeObject*> (object)->node; }

inline juce::AccessibilityHandler* handlerOf (Node& n)
{
    return n.kind == Node::Kind::element && n.component != nullptr ? n.component->getAccessibilityHandler() : nullptr;
}

inline juce::ComboBox* comboOf (Node& n) { return dynamic_cast<juce::ComboBox*> (n.component.getComponent()); }

// A choice box's value is the index of its entry; any other element's comes
// from its framework value interface, when it has a range.
bool hasValue (Node&);
double currentValue (Node&);
juce::String valueText (Node&);
bool setValue (Node&, double);

// What a node says its name is; the object types; a new object, one reference.
juce::String nameOf (Node&);
GType nodeType();
GType valueNodeType();
AtkObject* makeNode (GType type, Node::Kind kind, juce::Component* component, AtkObject* owner, int item);

// A name no type has yet. GLib keeps a type registered after a host unloads
// the plug-in, and two copies (VST3 and LV2) may share a process: each load
// registers its types under names of its own.
inline std::string typeName (const char* base)
{
    for (int n = 0;; ++n)
    {
        const auto name = base + std::to_string (n);
        if (g_type_from_name (name.c_str()) == 0)
            return name;
    }
}

// A window's place among the application's children, or -1.
int windowIndex (AtkObject* window);

// The interfaces' tables, for the types' registration.
void componentInit (gpointer iface, gpointer);
void actionInit (gpointer iface, gpointer);
void valueInit (gpointer iface, gpointer);
void selectionInit (gpointer iface, gpointer);

// A choice list's items, made on demand (one reference held by the list).
const std::vector<AtkObject*>& itemsOf (AtkObject* list);
GType listNodeType();
} // namespace velk::plugin::atspi
