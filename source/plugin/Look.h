#pragma once

// The editor's palette and look-and-feel: widget colours, fonts and the knob.

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::plugin::colours
{
inline const juce::Colour bg{0xFF0B0A0E};     // editor, combo boxes, buttons, key separators
inline const juce::Colour panel{0xFF15131B};  // section panels, menus, tooltips, knob body
inline const juce::Colour edge{0xFF2A2533};   // outlines, knob track
inline const juce::Colour text{0xFFE8E4F0};   // title, widget text, value labels, knob pointer
inline const juce::Colour dim{0xFF8A8396};    // captions, value arc of a disabled knob
inline const juce::Colour accent{0xFFFF3D7F}; // subtitle, level light, value arcs, highlights
inline const juce::Colour violet{0xFF9D7BFF}; // section titles, keys under the mouse
} // namespace velk::plugin::colours

class VelkLook : public juce::LookAndFeel_V4
{
public:
    VelkLook();
    ~VelkLook() override;

    juce::Font getPopupMenuFont() override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;

    // A dial: track, value arc from the origin (the top for a range that crosses
    // zero), body and pointer. Angles are clockwise from 12 o'clock in radians.
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float pos, float start, float end,
                           juce::Slider&) override;
};
