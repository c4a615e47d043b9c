#include "plugin/Editor.h"

#include "engine/Presets.h"
#include "plugin/AtspiBridge.h"

#include <cstring>
#include <type_traits>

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

// ---------------------------------------------------------------- editor

namespace
{
// About 30 ticks a second; 4 while the editor rests (see tick).
constexpr int kTickMs = 33;
constexpr int kRestingTickMs = 250;
// Ticks without audio before the standalone says no device runs: about a second.
constexpr int kTicksBeforeNotice = 30;
// Ticks with the pointer at rest before the tooltips go: a tip appears after
// 0.6 s, so two seconds with none showing mean there is none to show; a tip that
// shows goes after ten seconds, as desktop toolkits' tips do.
constexpr int kRestTicksWithoutTip = 60, kRestTicksWithTip = 300;

bool isStandalone (const juce::AudioProcessor& p)
{
    return p.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
}
} // namespace

VelkEditor::VelkEditor (VelkProcessor& p)
    : AudioProcessorEditor (p), processorRef (p),
      keyboard (p.keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard)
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

    // Hovering over any control counts: see pointerMoved.
    addMouseListener (this, true);

    // Ticked by a timer of its own. Riding on the window's display refresh (the
    // framework's vBlank listeners) would save its wake-ups, but then, on two
    // loaded cores under the sanitizers, clicks on the close button went unseen.
    startTimer (kTickMs);
    processorRef.keyboardState.addListener (&keysWake);
    juce::Desktop::getInstance().addFocusChangeListener (&focusWake);

    // In a host, the host process is the application screen readers list.
    velk::plugin::publishToScreenReaders (
        isStandalone (p)
            ? juce::String (JucePlugin_Name)
            : juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileNameWithoutExtension());
}

VelkEditor::~VelkEditor()
{
    juce::Desktop::getInstance().removeFocusChangeListener (&focusWake);
    processorRef.keyboardState.removeListener (&keysWake);
    setLookAndFeel (nullptr);
}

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

    // The keyboard redraws the keys its state turned on or off from a 20 Hz timer
    // of its own, which does nothing else: tick does that poll instead, so an idle
    // window wakes for nothing. The timer is a private base of the framework's
    // class: a C-style cast is the one cast that may convert to an inaccessible
    // base, and the assertion fails the build if the class stops deriving from it.
    static_assert (std::is_base_of_v<juce::Timer, juce::MidiKeyboardComponent>);
    keyboardPoll().stopTimer();
}

juce::Timer& VelkEditor::keyboardPoll() noexcept { return (juce::Timer&) keyboard; }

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

    const unsigned blocks = processorRef.blocksProcessed.load (std::memory_order_relaxed);
    ticksWithoutAudio = blocks != lastBlockCount ? 0 : std::min (ticksWithoutAudio + 1, kTicksBeforeNotice);
    lastBlockCount = blocks;

    if (! isStandalone (processorRef))
        return;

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

void VelkEditor::pointerMoved (juce::Point<int> where)
{
    // The framework repeats a move where the pointer rests whenever a component
    // under it comes or goes, the tip itself included: only a real move counts,
    // or a tip taken away would bring the tooltips straight back.
    if (where == lastPointer)
        return;
    lastPointer = where;
    ticksSincePointerMoved = 0;
    wake();
    if (! tooltips.has_value())
        tooltips.emplace (this, 600);
}

void VelkEditor::tick()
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

    // Keys played from the computer keys, the mouse, MIDI or the host.
    keyboardPoll().timerCallback();

    if (tooltips.has_value())
    {
        ++ticksSincePointerMoved;
        const int rest = tooltips->isVisible() ? kRestTicksWithTip : kRestTicksWithoutTip;
        if (! isMouseOverOrDragging (true) || ticksSincePointerMoved > rest)
            tooltips.reset();
    }

    // With no audio for a second and the pointer at rest (its tooltips gone),
    // nothing the tick shows can change but through a key, the pointer or the
    // focus, which wake it at once: it rests at 4 ticks a second, so an idle
    // window costs less.
    const bool rest = ticksWithoutAudio >= kTicksBeforeNotice && ! tooltips.has_value();
    if (rest != resting())
        startTimer (rest ? kRestingTickMs : kTickMs);
}

bool VelkEditor::resting() const noexcept { return getTimerInterval() == kRestingTickMs; }

void VelkEditor::wake()
{
    if (resting())
        startTimer (kTickMs);
}

void VelkEditor::KeysWake::handleNoteOn (juce::MidiKeyboardState*, int, int, float) { wakeIfMessageThread(); }
void VelkEditor::KeysWake::handleNoteOff (juce::MidiKeyboardState*, int, int, float) { wakeIfMessageThread(); }

// Keys played from MIDI arrive on the audio thread, which must not touch the
// timer; audio keeps the tick awake anyway.
void VelkEditor::KeysWake::wakeIfMessageThread()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        editor.wake();
}
