#pragma once

// The objects a screen reader reads through the desktop's accessibility toolkit:
// one per framework accessibility element (its role, title, description, state,
// value, actions, children), the application at the top, and for each choice box
// the list of its choices, which the framework only builds while the menu is open.
// Used on the message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <atk/atk.h>

namespace velk::plugin::atspi
{
// The application object, parent of every window; made on the first call.
AtkObject* root();
void setApplicationName (const juce::String& name);

// The object of a component with an accessibility element, made on the first
// call and kept while the component lives (the reference stays with the cache).
AtkObject* objectFor (juce::Component& component);

// The component an object stands for, or nullptr (gone, or not an element).
juce::Component* componentOf (AtkObject* object);

// Compares the windows, the keyboard focus and every value, name and choice list
// a client has seen with their last state, and tells the toolkit what changed; it
// forwards the changes to the bus. Objects of deleted components become defunct.
void announceChanges();

// Forgets every object, before the toolkit bridge goes.
void clear();
} // namespace velk::plugin::atspi
