#include "plugin/Editor.h"

// The panel's own components, nested in the editor: the choice box that speaks
// its entry, the knob that keys turn, a parameter's frame of knob or box with its
// caption and value, the section panels, the level light and the preset box.

namespace colours = velk::plugin::colours;

// ---------------------------------------------------------------- NamedComboBox

namespace
{
// The entry shown is the value; a screen reader cannot type into the box.
class SelectedText : public juce::AccessibilityTextValueInterface
{
public:
    explicit SelectedText (juce::ComboBox& b) : box (b) {}

    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override { return box.getText(); }
    void setValueAsString (const juce::String&) override {}

private:
    juce::ComboBox& box;
};

class NamedComboBoxHandler : public juce::AccessibilityHandler
{
public:
    explicit NamedComboBoxHandler (juce::ComboBox& b)
        : AccessibilityHandler (b, juce::AccessibilityRole::comboBox,
                                juce::AccessibilityActions()
                                    .addAction (juce::AccessibilityActionType::press, [&b] { b.showPopup(); })
                                    .addAction (juce::AccessibilityActionType::showMenu, [&b] { b.showPopup(); }),
                                {std::make_unique<SelectedText> (b)}),
          box (b)
    {
    }

    juce::AccessibleState getCurrentState() const override
    {
        const auto state = AccessibilityHandler::getCurrentState().withExpandable();
        return box.isPopupActive() ? state.withExpanded() : state.withCollapsed();
    }

    juce::String getHelp() const override { return box.getTooltip(); }

private:
    juce::ComboBox& box;
};
} // namespace

std::unique_ptr<juce::AccessibilityHandler> VelkEditor::NamedComboBox::createAccessibilityHandler()
{
    return std::make_unique<NamedComboBoxHandler> (*this);
}

bool VelkEditor::NamedComboBox::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::spaceKey)
    {
        if (! isPopupActive())
            showPopup();
        return true;
    }
    return ComboBox::keyPressed (key);
}

// ---------------------------------------------------------------- Knob

bool VelkEditor::Knob::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown())
        return false;

    const double now = valueToProportionOfLength (getValue());
    const int code = key.getKeyCode();
    double target;
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        target = now + 0.01;
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        target = now - 0.01;
    else if (code == juce::KeyPress::pageUpKey)
        target = now + 0.1;
    else if (code == juce::KeyPress::pageDownKey)
        target = now - 0.1;
    else if (code == juce::KeyPress::homeKey)
        target = 0.0;
    else if (code == juce::KeyPress::endKey)
        target = 1.0;
    else
        return false;

    target = juce::jlimit (0.0, 1.0, target);
    double value = proportionOfLengthToValue (target);
    // A stepped range would round a small move back to where it was.
    const double step = getInterval();
    if (step > 0.0 && target != now && std::abs (value - getValue()) < step)
        value = getValue() + (target > now ? step : -step);

    const ScopedDragNotification gesture (*this); // the host hears a begin and an end
    setValue (value, juce::sendNotificationSync);
    return true;
}

// ---------------------------------------------------------------- Control

VelkEditor::Control::Control (juce::AudioProcessorValueTreeState& state, const velk::ParamInfo& row) : info (&row)
{
    caption.setText (row.name, juce::dontSendNotification);
    caption.setJustificationType (juce::Justification::centred);
    caption.setFont (juce::Font (11.0f, juce::Font::bold));
    caption.setColour (juce::Label::textColourId, colours::dim);
    addAndMakeVisible (caption);

    valueLabel.setJustificationType (juce::Justification::centred);
    valueLabel.setFont (juce::Font (10.5f, juce::Font::plain));
    valueLabel.setColour (juce::Label::textColourId, colours::text.withAlpha ((juce::uint8) 0xBF));
    addChildComponent (valueLabel);

    addChildComponent (knob);
    addChildComponent (choiceBox);

    // A screen reader meets the knob or box alone, so each carries the full name
    // and the help text, and announces "FILTER Cutoff, 2.50 kHz". The captions and
    // value texts would only repeat that, so they stay out of its way.
    const juce::String title = juce::String (row.section) + " " + row.name;
    for (auto* widget : {static_cast<juce::Component*> (&knob), static_cast<juce::Component*> (&choiceBox)})
    {
        widget->setTitle (title);
        widget->setDescription (row.help);
    }
    caption.setAccessible (false);
    valueLabel.setAccessible (false);

    if (isChoice())
    {
        // Item id k stands for choice index k - 1, as the attachment expects.
        choiceBox.addItemList (juce::StringArray::fromTokens (row.choices, "|", ""), 1);
        choiceBox.setTooltip (row.help);
        choiceBox.setVisible (true);
        boxAttachment =
            std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (state, row.id, choiceBox);
        return;
    }

    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    knob.setTooltip (row.help);
    knob.setWantsKeyboardFocus (true); // Tab reaches it; the keys turn it
    knob.setDoubleClickReturnValue (true, row.defaultValue);
    knob.setVisible (true);
    valueLabel.setVisible (true);
    knobAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, row.id, knob);
    param = state.getParameter (row.id);
    knob.onValueChange = [this] { showValue(); };
    showValue();
}

void VelkEditor::Control::showValue()
{
    if (param != nullptr)
        valueLabel.setText (param->getCurrentValueAsText(), juce::dontSendNotification);
}

void VelkEditor::Control::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int c = juce::jmin (14, h);
    caption.setBounds (0, 0, w, c);
    const int r = h - c;

    if (isChoice())
    {
        choiceBox.setBounds (2, c + (r - 24) / 2 - 6, w - 4, 24);
        return;
    }
    const int v = juce::jmin (13, r);
    valueLabel.setBounds (0, h - v, w, v);
    knob.setBounds (0, c, w, r - v);
}

// ---------------------------------------------------------------- panel and light

VelkEditor::SectionPanel::SectionPanel (const juce::String& name)
{
    setTitle (name);
    // A group to a screen reader, not a stop for Tab: the keys pass through it.
    setFocusContainerType (FocusContainerType::focusContainer);
    setInterceptsMouseClicks (false, true);
}

std::unique_ptr<juce::AccessibilityHandler> VelkEditor::SectionPanel::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::group);
}

namespace
{
// The light's level (peak, 0 to 1) and its text in decibels.
class LevelValue : public juce::AccessibilityRangedNumericValueInterface
{
public:
    explicit LevelValue (const float& l) : level (l) {}

    bool isReadOnly() const override { return true; }
    double getCurrentValue() const override { return (double) level; }
    void setValue (double) override {}
    AccessibleValueRange getRange() const override { return {{0.0, 1.0}, 0.01}; }

private:
    const float& level;
};

class LevelLightHandler : public juce::AccessibilityHandler
{
public:
    LevelLightHandler (juce::Component& c, const float& l)
        : AccessibilityHandler (c, juce::AccessibilityRole::progressBar, {}, {std::make_unique<LevelValue> (l)})
    {
    }

    juce::AccessibleState getCurrentState() const override { return {}; } // not a stop for the focus
};
} // namespace

VelkEditor::LevelLight::LevelLight (const float& shown) : level (shown)
{
    setTitle ("Level");
    setDescription ("The output level: dark in silence, brightest from half of full scale.");
    // The desktop's name for a meter; the framework's nearest role is a progress bar.
    getProperties().set ("atspiRole", "level bar");
    setInterceptsMouseClicks (false, false);
}

std::unique_ptr<juce::AccessibilityHandler> VelkEditor::LevelLight::createAccessibilityHandler()
{
    return std::make_unique<LevelLightHandler> (*this, level);
}

// ---------------------------------------------------------------- preset box

void VelkEditor::PresetBox::choose (int id)
{
    if (id == 0)
        return;
    if (id == getSelectedId() && onChoose != nullptr)
        onChoose (id); // the same entry: no change for the box, a reload for the sound
    else
        setSelectedId (id, juce::sendNotificationSync); // onChange loads it
}

// The framework's own menu, with the current entry ticked, except that the chosen
// entry goes to choose() whether or not it changes the selection.
void VelkEditor::PresetBox::showPopup()
{
    juce::PopupMenu menu;
    for (juce::PopupMenu::MenuItemIterator it (*getRootMenu()); it.next();)
    {
        auto item = it.getItem();
        item.isTicked = item.itemID != 0 && item.itemID == getSelectedId();
        menu.addItem (item);
    }
    menu.setLookAndFeel (&getLookAndFeel());
    juce::Component::SafePointer<PresetBox> self (this);
    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withTargetComponent (this)
                            .withItemThatMustBeVisible (getSelectedId())
                            .withMinimumWidth (getWidth())
                            .withMaximumNumColumns (1)
                            .withStandardItemHeight (getHeight()),
                        [self] (int result)
                        {
                            if (self != nullptr)
                            {
                                self->hidePopup();
                                self->choose (result);
                            }
                        });
}
