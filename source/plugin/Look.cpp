/*
 * Gives the editor's widgets their palette and draws its knobs. The constructor registers colours
 * by id, and the framework's own drawing code for boxes, menus, tooltips and buttons looks them up
 * there. Knob drawing takes its colours straight from the palette instead, so a colour set on a
 * slider does not reach the dial.
 */
#include "plugin/Look.h"

#include <cmath>

namespace colours = velk::plugin::colours;

VelkLook::VelkLook()
{
    setColour (juce::ComboBox::backgroundColourId, colours::bg);
    setColour (juce::ComboBox::outlineColourId, colours::edge);
    setColour (juce::ComboBox::textColourId, colours::text);
    setColour (juce::ComboBox::arrowColourId, colours::accent);
    setColour (juce::PopupMenu::backgroundColourId, colours::panel);
    setColour (juce::PopupMenu::textColourId, colours::text);
    // 0x40 is about a quarter of full opacity, which lets the menu's panel colour show through.
    setColour (juce::PopupMenu::highlightedBackgroundColourId, colours::accent.withAlpha ((juce::uint8) 0x40));
    setColour (juce::PopupMenu::highlightedTextColourId, colours::text);
    setColour (juce::PopupMenu::headerTextColourId, colours::accent);
    setColour (juce::TooltipWindow::backgroundColourId, colours::panel);
    setColour (juce::TooltipWindow::textColourId, colours::text);
    setColour (juce::TooltipWindow::outlineColourId, colours::edge);
    setColour (juce::TextButton::buttonColourId, colours::bg);
    setColour (juce::TextButton::textColourOffId, colours::text);
}

VelkLook::~VelkLook() = default;

juce::Font VelkLook::getPopupMenuFont() { return juce::Font (13.0f, juce::Font::plain); }

juce::Font VelkLook::getComboBoxFont (juce::ComboBox&) { return juce::Font (12.0f, juce::Font::bold); }

void VelkLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float pos, float start,
                                 float end, juce::Slider& slider)
{
    // Four pixels of margin on each side; the clamp keeps the size from going negative in a knob
    // under eight pixels.
    const juce::Rectangle<float> area ((float) x + 4.0f, (float) y + 4.0f, (float) juce::jmax (width - 8, 0),
                                       (float) juce::jmax (height - 8, 0));
    const float cx = area.getCentreX();
    const float cy = area.getCentreY();
    const float r = juce::jmin (area.getWidth(), area.getHeight()) / 2.0f;
    // The stroke is centred on its path and reaches 1.5 pixels beyond it, so this inset keeps it
    // inside r.
    const float arcRadius = r - 2.0f;
    const juce::PathStrokeType stroke (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, start, end, true);
    g.setColour (colours::edge);
    g.strokePath (track, stroke);

    // A range that crosses zero (detune, filter envelope, volume) grows its arc from
    // the top of the dial, so both directions read as departures from the centre.
    const float to = start + pos * (end - start);
    const bool bipolar = slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0;
    const float from = bipolar ? (start + end) / 2.0f : start;

    juce::Path value;
    // Ordered because the value may lie below the origin: with angles -2 to 2 and pos 0.25, to is
    // -1 and from is 0, giving an arc from -1 to 0.
    value.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, juce::jmin (from, to), juce::jmax (from, to), true);
    g.setColour (slider.isEnabled() ? colours::accent : colours::dim);
    g.strokePath (value, stroke);

    g.setColour (colours::panel.brighter (0.15f));
    g.fillEllipse (cx - 0.65f * r, cy - 0.65f * r, 1.3f * r, 1.3f * r);

    // Angles run clockwise from the top while y grows downwards, hence sine for x and minus cosine
    // for y: angle 0 points straight up.
    const auto pointAt = [&] (float d) { return juce::Point<float> (cx + d * std::sin (to), cy - d * std::cos (to)); };
    g.setColour (colours::text);
    g.drawLine (juce::Line<float> (pointAt (0.2f * r), pointAt (0.62f * r)), 2.0f);
}
