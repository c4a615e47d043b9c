#pragma once

// The editor: title, level light, twelve section panels with one control per
// parameter, the preset browser and the on-screen keyboard. Everything is placed
// once in a 1120 x 720 design space; resizing only scales the canvas.

#include "engine/Params.h"
#include "plugin/Look.h"
#include "plugin/Processor.h"

#include <limits>
#include <memory>
#include <optional>
#include <vector>

class VelkEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    // A combo box that a screen reader announces by its title, with the selected
    // entry as its value. The framework's own announces the selected entry as its
    // name, so a choice would be heard as "PULSE" rather than "OSC 1 Wave, PULSE".
    class NamedComboBox : public juce::ComboBox
    {
    public:
        using ComboBox::ComboBox;

        // Space opens the menu as Return does, as in a desktop toolkit's choice box.
        bool keyPressed (const juce::KeyPress&) override;

    private:
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    };

    // The preset box. Choosing the loaded preset again reloads it: the framework's
    // box reports only a change of selection, so an edited sound had no way back.
    class PresetBox : public NamedComboBox
    {
    public:
        using NamedComboBox::NamedComboBox;

        // What choosing the entry with this id from the menu does.
        void choose (int id);
        std::function<void (int id)> onChoose;

    private:
        void showPopup() override;
    };

    // A knob the keys turn as one gesture per key: arrows by a hundredth of its
    // travel (at least one step of a stepped range), Page Up and Page Down by a
    // tenth, Home and End to its ends. The framework's own steps by a hundredth of
    // the plain range, 200 Hz at the bottom of the cutoff.
    class Knob : public juce::Slider
    {
    public:
        bool keyPressed (const juce::KeyPress&) override;
    };

    // One parameter: a caption over either a knob with its value text, or a choice box.
    class Control : public juce::Component
    {
    public:
        Control (juce::AudioProcessorValueTreeState& state, const velk::ParamInfo& row);

        void resized() override;

        bool isChoice() const noexcept { return info->choices != nullptr; }

        const velk::ParamInfo* info;
        juce::Label caption;
        juce::Label valueLabel;
        Knob knob;
        NamedComboBox choiceBox;
        juce::RangedAudioParameter* param = nullptr;
        // Declared after the widgets they bind, so they are destroyed first.
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> knobAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> boxAttachment;

    private:
        void showValue();
        // The knob or the box speaks for the control: the control itself is no element.
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
        {
            return createIgnoredAccessibilityHandler (*this);
        }

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Control)
    };

    // A section's panel, drawn by the editor. To a screen reader it is the group
    // named by its section; it holds the section's controls, so Tab goes through
    // one section before the next.
    class SectionPanel : public juce::Component
    {
    public:
        explicit SectionPanel (const juce::String& name);

    private:
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    };

    // The level light, drawn by the editor: to a screen reader a level indicator
    // with the output level it shows.
    class LevelLight : public juce::Component
    {
    public:
        explicit LevelLight (const float& shown);

    private:
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
        const float& level;
    };

    // The design-space canvas; a screen reader goes straight to what it holds.
    class Canvas : public juce::Component
    {
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
        {
            return createIgnoredAccessibilityHandler (*this);
        }
    };

    struct Section
    {
        juce::String name;
        std::vector<Control*> controls;      // not owned, in table order
        juce::Rectangle<int> bounds;         // panel, in design space
        std::unique_ptr<SectionPanel> panel; // the controls' parent, at bounds
    };

    // Whether a component is on screen, kept from the visibility callbacks of it
    // and every component above it: asking at each tick costs a round trip to the
    // window system.
    class ShowingWatcher : private juce::ComponentMovementWatcher
    {
    public:
        explicit ShowingWatcher (juce::Component& c) : ComponentMovementWatcher (&c), watched (c) {}
        bool showing() const noexcept { return isShowing; }

    private:
        using ComponentMovementWatcher::componentMovedOrResized;
        using ComponentMovementWatcher::componentVisibilityChanged;
        void componentMovedOrResized (bool, bool) override {}
        void componentPeerChanged() override { isShowing = watched.isShowing(); }
        void componentVisibilityChanged() override { isShowing = watched.isShowing(); }

        juce::Component& watched;
        bool isShowing = watched.isShowing();
    };

    static constexpr int kDesignWidth = 1120;
    static constexpr int kDesignHeight = 720;

    explicit VelkEditor (VelkProcessor&);
    ~VelkEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Level light, preset box, notices, the keyboard's keys and sync-dependent
    // knobs, about 30 times a second; public so tests can tick it.
    void tick();

    // Hovering brings the tooltips; see tick.
    void mouseEnter (const juce::MouseEvent& e) override { pointerMoved (e.getScreenPosition()); }
    void mouseMove (const juce::MouseEvent& e) override { pointerMoved (e.getScreenPosition()); }
    void mouseDrag (const juce::MouseEvent& e) override { pointerMoved (e.getScreenPosition()); }
    void mouseDown (const juce::MouseEvent&) override { wake(); }

    // Whether the tick runs at its resting rate (see tick).
    bool resting() const noexcept;

    // Declaration order is construction order: the look outlives every widget,
    // the controls outlive the tooltip window that may point at them.
    VelkProcessor& processorRef;
    VelkLook look;
    Canvas canvas;
    juce::OwnedArray<Control> controls;
    std::vector<Section> sections;
    PresetBox presetBox{juce::String()};
    juce::Label presetEdited; // shown while the sound differs from the loaded preset
    juce::Label deviceNotice; // standalone only: shown while no audio device runs
    juce::TextButton prevButton{"<"};
    juce::TextButton nextButton{">"};
    juce::MidiKeyboardComponent keyboard;
    ShowingWatcher keyboardWatcher{keyboard};
    // Only while the pointer moves over the editor or has just rested there: the
    // framework's tooltip window asks the window system where the pointer is
    // about 18 times a second for as long as it exists.
    std::optional<juce::TooltipWindow> tooltips;
    float shownLevel = 0.0f;
    LevelLight levelLight{shownLevel};
    int shownProgram = -1;
    unsigned lastBlockCount = 0;
    int ticksWithoutAudio = 0;
    int ticksSincePointerMoved = 0;
    juce::Point<int> lastPointer{std::numeric_limits<int>::min(), 0}; // on screen

private:
    // A knob its sync choice overrides while that is a note value (Rate, Time).
    struct SyncedKnob
    {
        juce::Slider* knob;
        std::atomic<float>* sync; // the choice index, 0 free
    };
    std::vector<SyncedKnob> syncedKnobs;

    bool windowHasFocus() const;

    void buildPresetBrowser();
    void setUpKeyboard();
    void setUpNotices();
    void updateNotices();
    void layOutSection (Section& section);
    void stepProgram (int delta);
    void pointerMoved (juce::Point<int> where);
    void wake();
    void timerCallback() override { tick(); }

    // What wakes a resting tick besides the pointer: a key played on the message
    // thread (the computer keys, a click), and the focus moving.
    struct KeysWake : juce::MidiKeyboardState::Listener
    {
        VelkEditor& editor;
        explicit KeysWake (VelkEditor& e) : editor (e) {}
        void handleNoteOn (juce::MidiKeyboardState*, int, int, float) override;
        void handleNoteOff (juce::MidiKeyboardState*, int, int, float) override;
        void wakeIfMessageThread();
    };
    struct FocusWake : juce::FocusChangeListener
    {
        VelkEditor& editor;
        explicit FocusWake (VelkEditor& e) : editor (e) {}
        void globalFocusChanged (juce::Component*) override { editor.wake(); }
    };
    KeysWake keysWake{*this};
    FocusWake focusWake{*this};
    juce::Timer& keyboardPoll() noexcept;
    float scale() const noexcept { return (float) getWidth() / (float) kDesignWidth; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelkEditor)
};
