#include "plugin/Editor.h"

#include "engine/Presets.h"
#include "plugin/AtspiBridge.h"

#include <cstring>

namespace colours = velk::plugin::colours;

namespace
{
// Design-space geometry of the panel grid and the widgets around it.
constexpr int kPanelX = 14, kPanelY = 64, kPanelW = 265, kPanelH = 178;
constexpr int kPanelStepX = 275, kPanelStepY = 188, kColumns = 4;
constexpr int kInnerWidth = 249; // panel width less 8 pixels of margin each side
constexpr float kChoiceWeight = 1.45f, kKnobWeight = 1.0f;
const juce::Rectangle<float> kLevelLightArea (380.0f, 20.0f, 30.0f, 24.0f);
} // namespace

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

// ---------------------------------------------------------------- editor

namespace
{
// Blocks of 33 ms without audio before the standalone says no device runs.
constexpr int kTicksBeforeNotice = 30;

bool isStandalone (const juce::AudioProcessor& p)
{
    return p.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
}
} // namespace

VelkEditor::VelkEditor (VelkProcessor& p)
    : AudioProcessorEditor (p), processorRef (p),
      keyboard (p.keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard), tooltips (this, 600)
{
    setLookAndFeel (&look);
    // Tab and Shift-Tab go round the editor's controls: leaving for the window's
    // title bar, the focus would come straight back to the keyboard (see
    // updateNotices) and the first panel could not be reached from the last.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    addAndMakeVisible (canvas);
    canvas.setLookAndFeel (&look);

    for (auto* const* name = velk::sectionOrder(); *name != nullptr; ++name)
    {
        sections.push_back ({juce::String (*name), {}, {}, std::make_unique<SectionPanel> (*name)});
        canvas.addAndMakeVisible (*sections.back().panel);
    }

    const velk::ParamInfo* table = velk::paramTable();
    for (int i = 0; i < velk::kNumParams; ++i)
    {
        auto* control = controls.add (new Control (processorRef.apvts, table[i]));
        for (auto& section : sections)
            if (section.name == table[i].section)
            {
                section.controls.push_back (control);
                section.panel->addAndMakeVisible (control);
            }
    }
    canvas.addAndMakeVisible (levelLight);
    levelLight.setBounds (kLevelLightArea.toNearestInt());

    buildPresetBrowser();
    canvas.addAndMakeVisible (presetBox);
    canvas.addAndMakeVisible (prevButton);
    canvas.addAndMakeVisible (nextButton);

    setUpKeyboard();
    canvas.addAndMakeVisible (keyboard);
    setUpNotices();

    const int synced[][2] = {{velk::pid::lrate, velk::pid::lsync}, {velk::pid::dtime, velk::pid::dsync}};
    for (const auto& [knob, sync] : synced)
        syncedKnobs.push_back ({&controls[knob]->knob, processorRef.apvts.getRawParameterValue (table[sync].id)});

    // A click or drag on a control leaves the keyboard focus where it was, so the
    // computer keys go on playing; Tab still reaches every control.
    for (auto* control : controls)
    {
        control->knob.setMouseClickGrabsKeyboardFocus (false);
        control->choiceBox.setMouseClickGrabsKeyboardFocus (false);
    }
    for (juce::Component* c :
         {(juce::Component*) &presetBox, (juce::Component*) &prevButton, (juce::Component*) &nextButton})
        c->setMouseClickGrabsKeyboardFocus (false);

    canvas.setBounds (0, 0, kDesignWidth, kDesignHeight);
    presetBox.setBounds (772, 18, 266, 28);
    prevButton.setBounds (presetBox.getX() - 34, 18, 30, 28);
    nextButton.setBounds (presetBox.getRight() + 4, 18, 30, 28);
    // Under the preset strip, as wide as it: placed once the strip has its bounds.
    presetEdited.setBounds (prevButton.getX(), presetBox.getBottom() + 1, nextButton.getRight() - prevButton.getX(),
                            14);
    deviceNotice.setBounds (420, 12, 330, 40);
    for (size_t i = 0; i < sections.size(); ++i)
    {
        const int column = (int) i % kColumns;
        const int row = (int) i / kColumns;
        sections[i].bounds = {kPanelX + kPanelStepX * column, kPanelY + kPanelStepY * row, kPanelW, kPanelH};
        sections[i].panel->setBounds (sections[i].bounds);
        layOutSection (sections[i]);
    }
    keyboard.setBounds (14, 628, 1090, 78);
    // 50 white keys from note 24 to note 108 span the keyboard, as wide as the panels.
    keyboard.setKeyWidth (1090.0f / 50.0f);

    setResizable (true, true);
    setResizeLimits (560, 360, 2240, 1440);
    getConstrainer()->setFixedAspectRatio ((double) kDesignWidth / (double) kDesignHeight);
    setSize (kDesignWidth, kDesignHeight);

    startTimer (33);

    // In a host, the host process is the application screen readers list.
    velk::plugin::publishToScreenReaders (
        isStandalone (p)
            ? juce::String (JucePlugin_Name)
            : juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileNameWithoutExtension());
}

VelkEditor::~VelkEditor() { setLookAndFeel (nullptr); }

void VelkEditor::buildPresetBrowser()
{
    const auto& bank = velk::presets();
    for (auto* const* category = velk::presetCategories(); *category != nullptr; ++category)
    {
        if (**category != '\0')
            presetBox.addSectionHeading (*category);
        // Ids follow the bank index, not the menu position, so id - 1 is the program.
        for (size_t i = 0; i < bank.size(); ++i)
            if (std::strcmp (bank[i].category, *category) == 0 && bank[i].name != nullptr && *bank[i].name != '\0')
                presetBox.addItem (bank[i].name, (int) i + 1);
    }
    presetBox.setTooltip ("Presets. Arrows step through them.");
    presetBox.setTitle ("Preset");
    presetBox.setDescription ("Factory presets by category.");
    prevButton.setTitle ("Previous preset");
    nextButton.setTitle ("Next preset");

    presetBox.onChange = [this]
    {
        const int id = presetBox.getSelectedId();
        if (id >= 1)
            processorRef.setCurrentProgram (id - 1); // tells the host itself
    };
    presetBox.onChoose = [this] (int id) { processorRef.setCurrentProgram (id - 1); };
    prevButton.onClick = [this] { stepProgram (-1); };
    nextButton.onClick = [this] { stepProgram (1); };
}

void VelkEditor::stepProgram (int delta)
{
    const int cur = processorRef.getCurrentProgram();
    const int n = processorRef.getNumPrograms();
    // Adding n - 1 instead of subtracting 1 keeps the index non-negative: "<" on
    // the first preset wraps to the last.
    processorRef.setCurrentProgram ((cur + (delta < 0 ? n - 1 : 1)) % n);
}

void VelkEditor::setUpKeyboard()
{
    keyboard.setTitle ("Keyboard");
    keyboard.setDescription (
        "Plays notes: click the keys, or play the computer keys from the key labelled C4 (note 72).");
    keyboard.setAvailableRange (24, 108);
    keyboard.setLowestVisibleKey (36);
    keyboard.setKeyWidth (18.0f);
    keyboard.setColour (juce::MidiKeyboardComponent::keyDownOverlayColourId,
                        colours::accent.withAlpha ((juce::uint8) 0xB2));
    keyboard.setColour (juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId,
                        colours::violet.withAlpha ((juce::uint8) 0x4C));
    keyboard.setColour (juce::MidiKeyboardComponent::shadowColourId, juce::Colours::transparentBlack);
    keyboard.setColour (juce::MidiKeyboardComponent::keySeparatorLineColourId, colours::bg);
    keyboard.setColour (juce::MidiKeyboardComponent::whiteNoteColourId, juce::Colour (0xFFD9D5E0));
    keyboard.setColour (juce::MidiKeyboardComponent::blackNoteColourId, juce::Colour (0xFF1A1820));
}

void VelkEditor::setUpNotices()
{
    presetEdited.setText ("edited: choose the preset again to reload it", juce::dontSendNotification);
    presetEdited.setJustificationType (juce::Justification::centredRight);
    presetEdited.setFont (juce::Font (11.0f));
    presetEdited.setColour (juce::Label::textColourId, colours::accent);
    presetEdited.setInterceptsMouseClicks (false, false);
    canvas.addChildComponent (presetEdited);

    deviceNotice.setText ("No audio device is running.\nChoose one under Options, Audio/MIDI Settings.",
                          juce::dontSendNotification);
    deviceNotice.setJustificationType (juce::Justification::centred);
    deviceNotice.setFont (juce::Font (12.5f, juce::Font::bold));
    deviceNotice.setColour (juce::Label::textColourId, juce::Colours::white);
    deviceNotice.setColour (juce::Label::backgroundColourId, colours::accent.withAlpha ((juce::uint8) 0xD0));
    deviceNotice.setInterceptsMouseClicks (false, false);
    canvas.addChildComponent (deviceNotice);
}

// The edited marker, and in the standalone application the device notice and the
// keyboard focus.
void VelkEditor::updateNotices()
{
    presetEdited.setVisible (processorRef.differsFromProgram());

    if (! isStandalone (processorRef))
        return;

    const unsigned blocks = processorRef.blocksProcessed.load (std::memory_order_relaxed);
    ticksWithoutAudio = blocks != lastBlockCount ? 0 : ticksWithoutAudio + 1;
    lastBlockCount = blocks;
    deviceNotice.setVisible (ticksWithoutAudio >= kTicksBeforeNotice);

    // In a window of its own the computer keys play as soon as the window has the
    // focus (the window itself takes it first); in a host they stay the host's
    // until the keyboard is clicked.
    if (keyboardWatcher.showing() && ! hasKeyboardFocus (true) && windowHasFocus())
        keyboard.grabKeyboardFocus();
}

// The framework keeps a focused component only while its window has the focus.
bool VelkEditor::windowHasFocus() const
{
    const auto* focused = juce::Component::getCurrentlyFocusedComponent();
    const auto* top = getTopLevelComponent();
    return focused != nullptr && (focused == top || top->isParentOf (focused));
}

void VelkEditor::layOutSection (Section& section)
{
    const int n = (int) section.controls.size();
    if (n == 0)
        return;

    const int x = section.bounds.getX();
    const int y = section.bounds.getY();
    const int rows = n <= 4 ? 1 : 2;
    const int rowHeight = rows == 1 ? 82 : 72;
    const int perRow = rows == 1 ? n : (n + 1) / 2; // the first row takes the larger half
    const int top = y + 26 + (144 - rows * rowHeight) / 2;

    for (int row = 0; row < rows; ++row)
    {
        const int first = row * perRow;
        const int last = row == 0 ? perRow : n;
        const int rowTop = top + row * rowHeight;

        // Choice boxes need more width than knobs; a row of four knobs fills the
        // inner width exactly and shorter rows are centred at the same unit.
        float weights = 0.0f;
        for (int k = first; k < last; ++k)
            weights += section.controls[(size_t) k]->isChoice() ? kChoiceWeight : kKnobWeight;
        const float unit = (float) kInnerWidth / juce::jmax (4.0f, weights);
        float position = (float) (x + 8) + ((float) kInnerWidth - weights * unit) / 2.0f;

        for (int k = first; k < last; ++k)
        {
            auto* control = section.controls[(size_t) k];
            const float width = (control->isChoice() ? kChoiceWeight : kKnobWeight) * unit;
            // Placed in design space, held by the panel.
            control->setBounds ((int) position - x, rowTop - y, (int) width, rowHeight);
            position += width;
        }
    }
}

void VelkEditor::resized() { canvas.setTransform (juce::AffineTransform::scale (scale())); }

void VelkEditor::paint (juce::Graphics& g)
{
    g.fillAll (colours::bg);
    g.addTransform (juce::AffineTransform::scale (scale()));

    g.setColour (colours::text);
    g.setFont (juce::Font (26.0f, juce::Font::bold));
    g.drawText ("A S H E N   V E L K", juce::Rectangle<int> (18, 12, 360, 32), juce::Justification::centredLeft, true);

    g.setColour (colours::accent);
    g.setFont (juce::Font (10.5f, juce::Font::bold));
    g.drawText ("DIGITAL  DARKWAVE  SYNTHESIZER", juce::Rectangle<int> (20, 42, 360, 14),
                juce::Justification::centredLeft, true);

    // Never fully dark, so the light reads as a light; full strength from level 0.5.
    const float alpha = juce::jmin (2.0f * shownLevel, 1.0f) * 0.85f + 0.15f;
    g.setColour (colours::accent.withAlpha (alpha));
    g.fillEllipse (392.0f, 26.0f, 10.0f, 10.0f);

    for (const auto& section : sections)
    {
        const auto b = section.bounds.toFloat();
        g.setColour (colours::panel);
        g.fillRoundedRectangle (b, 6.0f);
        g.setColour (colours::edge);
        g.drawRoundedRectangle (b.getX() + 0.5f, b.getY() + 0.5f, juce::jmax (b.getWidth() - 1.0f, 0.0f),
                                juce::jmax (b.getHeight() - 1.0f, 0.0f), 6.0f, 1.0f);

        const auto& r = section.bounds;
        g.setColour (colours::violet);
        g.setFont (juce::Font (10.5f, juce::Font::bold));
        g.drawText (section.name, juce::Rectangle<int> (r.getX() + 10, r.getY() + 6, 200, 14),
                    juce::Justification::centredLeft, true);
        g.setColour (colours::accent.withAlpha ((juce::uint8) 0x99));
        g.fillRect (juce::Rectangle<int> (r.getX() + 10, r.getY() + 21, 18, 1));
    }
}

void VelkEditor::timerCallback()
{
    const float level = processorRef.outputLevel.load();
    if (std::abs (level - shownLevel) > 0.01f)
    {
        shownLevel = level;
        // Only the light's area: a refresh at 30 Hz must not redraw the panels.
        repaint (kLevelLightArea.transformedBy (juce::AffineTransform::scale (scale())).getSmallestIntegerContainer());
    }

    // The index as stored: one outside the bank (from a foreign state) selects nothing.
    const int program = processorRef.currentProgram.load();
    if (program != shownProgram)
    {
        shownProgram = program;
        // No notification: showing the program must not select it again.
        presetBox.setSelectedId (program + 1, juce::dontSendNotification);
    }

    updateNotices();

    // Rate and Time are overridden while their sync choice is a note value.
    for (const auto& synced : syncedKnobs)
        synced.knob->setEnabled (synced.sync->load() < 0.5f);
}
