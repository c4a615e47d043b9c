// The editor, rendered off-screen: no component ever goes on the desktop, and its
// tick (run by the display's refresh in a window) is called directly, so these
// tests run without a display.

#include "plugin/Editor.h"
#include "plugin/Look.h"
#include "tests/support/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace colours = velk::plugin::colours;

namespace
{
constexpr float kPi = 3.14159265358979f;

::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    const auto off = [] (int a, int b) { return std::abs (a - b); };
    if (off (actual.getRed(), expected.getRed()) <= tolerance &&
        off (actual.getGreen(), expected.getGreen()) <= tolerance &&
        off (actual.getBlue(), expected.getBlue()) <= tolerance &&
        off (actual.getAlpha(), expected.getAlpha()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << actual.toDisplayString (true) << ", expected "
                                         << expected.toDisplayString (true);
}

// A translucent colour painted over an opaque one, as the renderer blends it.
juce::Colour over (juce::Colour base, juce::Colour paint) { return base.overlaidWith (paint); }

juce::File artefactDir()
{
    if (const char* env = std::getenv ("VELK_ARTEFACTS"))
        return juce::File (env);
#ifdef VELK_ARTEFACT_DIR
    return juce::File (VELK_ARTEFACT_DIR);
#else
    return juce::File::getCurrentWorkingDirectory().getChildFile ("artefacts");
#endif
}

// Kept so a person can look at what the tests looked at.
void keepImage (const juce::Image& image, const juce::String& name)
{
    const auto dir = artefactDir();
    dir.createDirectory();
    const auto file = dir.getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
}

juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, now, p, now, clicks, false);
}

// Records what the processor tells its host.
struct HostSpy : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++parameterChanges; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.programChanged)
            ++programChanges;
    }
    int parameterChanges = 0;
    int programChanges = 0;
};

struct EditorTest : ::testing::Test
{
    EditorTest() { editor = std::make_unique<VelkEditor> (*processor); }

    ~EditorTest() override
    {
        editor.reset();
        processor->removeListener (&spy);
    }

    VelkEditor::Control& control (const char* id)
    {
        for (auto* c : editor->controls)
            if (std::strcmp (c->info->id, id) == 0)
                return *c;
        ADD_FAILURE() << "no control " << id;
        return *editor->controls.getFirst();
    }

    void setPlain (const char* id, float plain) { velk::test::setPlain (*processor, id, plain); }

    float plain (const char* id) { return velk::test::plainValue (*processor, id); }

    juce::Image snapshot() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

    void spyOnHost() { processor->addListener (&spy); }

    std::unique_ptr<VelkProcessor> processor = velk::test::makeProcessor (48000.0, 512);
    std::unique_ptr<VelkEditor> editor;
    HostSpy spy;
};

// ---------------------------------------------------------------- layout

// The panel's layout as a reader checks it by eye: every control inside its own
// panel below the title, none overlapping another, each row of a panel sharing
// its top and height and centred in the panel, choice boxes wider than knobs.
TEST_F (EditorTest, ControlsSitInRowsCentredInTheirPanels)
{
    ASSERT_EQ (editor->sections.size(), 12u);
    size_t placed = 0;
    std::vector<std::pair<juce::String, juce::Rectangle<int>>> all;
    for (const auto& section : editor->sections)
    {
        SCOPED_TRACE (section.name);
        const auto inner = section.bounds.withTrimmedLeft (8).withTrimmedRight (8).withTrimmedTop (26);
        std::map<int, std::vector<juce::Rectangle<int>>> rows; // by top edge
        ASSERT_NE (section.panel, nullptr);
        EXPECT_EQ (section.panel->getParentComponent(), &editor->canvas);
        EXPECT_EQ (section.panel->getBounds(), section.bounds);
        for (auto* c : section.controls)
        {
            EXPECT_EQ (juce::String (c->info->section), section.name);
            EXPECT_EQ (c->getParentComponent(), section.panel.get());
            const auto b = editor->canvas.getLocalArea (c, c->getLocalBounds()); // in design space
            EXPECT_TRUE (inner.contains (b)) << c->info->id << " " << b.toString();
            EXPECT_GE (c->getWidth(), c->isChoice() ? 73 : 50) << c->info->id;
            rows[b.getY()].push_back (b);
            all.emplace_back (c->info->id, b);
            ++placed;
        }
        EXPECT_LE (rows.size(), 2u) << "one or two rows a panel";
        for (const auto& [top, row] : rows)
        {
            int left = row.front().getX(), right = row.front().getRight();
            for (const auto& r : row)
            {
                EXPECT_EQ (r.getHeight(), row.front().getHeight()) << "row at " << top;
                left = std::min (left, r.getX());
                right = std::max (right, r.getRight());
            }
            const int gapLeft = left - section.bounds.getX(), gapRight = section.bounds.getRight() - right;
            EXPECT_NEAR (gapLeft, gapRight, 2) << "row at " << top << " is centred";
        }
    }
    EXPECT_EQ (placed, (size_t) velk::kNumParams);
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j)
            EXPECT_FALSE (all[i].second.intersects (all[j].second)) << all[i].first << " overlaps " << all[j].first;
}

// Twelve panels of one size in a grid of four columns, none overlapping, all
// between the title strip and the keyboard; the preset strip at the top right.
TEST_F (EditorTest, PanelsFormAGridBetweenTheTitleAndTheKeyboard)
{
    const auto& sections = editor->sections;
    ASSERT_EQ (sections.size(), 12u);
    EXPECT_EQ (sections.front().name, "OSC 1");
    EXPECT_EQ (sections.back().name, "MASTER");
    const auto keyboard = editor->keyboard.getBounds();
    const auto strip = editor->prevButton.getBounds().getUnion (editor->nextButton.getBounds());
    for (size_t i = 0; i < sections.size(); ++i)
    {
        const auto& r = sections[i].bounds;
        SCOPED_TRACE (sections[i].name);
        EXPECT_EQ (r.getWidth(), sections[0].bounds.getWidth());
        EXPECT_EQ (r.getHeight(), sections[0].bounds.getHeight());
        EXPECT_EQ (r.getX(), sections[i % 4].bounds.getX()) << "column " << i % 4;
        EXPECT_EQ (r.getY(), sections[(i / 4) * 4].bounds.getY()) << "row " << i / 4;
        EXPECT_GT (r.getY(), strip.getBottom());
        EXPECT_LT (r.getBottom(), keyboard.getY());
        EXPECT_GE (r.getX(), 0);
        EXPECT_LE (r.getRight(), VelkEditor::kDesignWidth);
        for (size_t j = i + 1; j < sections.size(); ++j)
            EXPECT_FALSE (r.intersects (sections[j].bounds)) << sections[j].name;
    }
    // The preset box between its arrows, at the right end of the title strip.
    EXPECT_EQ (editor->prevButton.getRight() < editor->presetBox.getX(), true);
    EXPECT_EQ (editor->presetBox.getRight() < editor->nextButton.getX(), true);
    EXPECT_EQ (editor->presetBox.getY(), editor->prevButton.getY());
    EXPECT_GT (editor->presetBox.getX(), VelkEditor::kDesignWidth / 2);
    EXPECT_LE (editor->nextButton.getRight(), sections[3].bounds.getRight());
    // The "edited" marker under the strip and as wide as it, above the panels, so
    // clear of the title and subtitle at the left; its text fits.
    const auto marker = editor->presetEdited.getBounds();
    EXPECT_EQ (editor->presetEdited.getParentComponent(), &editor->canvas);
    EXPECT_GE (marker.getY(), strip.getBottom());
    EXPECT_LE (marker.getBottom(), sections[0].bounds.getY());
    EXPECT_EQ (marker.getX(), strip.getX());
    EXPECT_EQ (marker.getRight(), strip.getRight());
    EXPECT_LE (editor->presetEdited.getFont().getStringWidthFloat (editor->presetEdited.getText()),
               (float) marker.getWidth());

    // The keyboard spans the panels' width, and notes 24 to 108 (50 white keys)
    // fill it exactly, so the whole range shows without scrolling.
    EXPECT_EQ (keyboard.getX(), sections[0].bounds.getX());
    EXPECT_EQ (keyboard.getRight(), sections[3].bounds.getRight());
    EXPECT_LE (keyboard.getBottom(), VelkEditor::kDesignHeight);
    EXPECT_EQ (editor->keyboard.getLowestVisibleKey(), 24);
    EXPECT_NEAR (editor->keyboard.getRectangleForKey (24).getX(), 0.0f, 0.01f);
    EXPECT_NEAR (editor->keyboard.getRectangleForKey (108).getRight(), (float) keyboard.getWidth(), 0.05f);
}

TEST_F (EditorTest, ScalingKeepsTheDesignSpace)
{
    struct Row
    {
        int width, height;
        float scale;
    };
    for (const auto& row : {Row{1120, 720, 1.0f}, Row{560, 360, 0.5f}, Row{2240, 1440, 2.0f}})
    {
        editor->setSize (row.width, row.height);
        const auto t = editor->canvas.getTransform();
        EXPECT_FLOAT_EQ (t.mat00, row.scale) << row.width;
        EXPECT_FLOAT_EQ (t.mat11, row.scale) << row.width;
        // Nothing is laid out again: the canvas keeps its design-space size.
        EXPECT_EQ (editor->canvas.getBounds(), juce::Rectangle<int> (0, 0, 1120, 720));
        EXPECT_EQ (editor->canvas.getLocalArea (&control ("volume"), control ("volume").getLocalBounds()),
                   juce::Rectangle<int> (940, 497, 62, 82));
    }

    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 560);
    EXPECT_EQ (constrainer->getMinimumHeight(), 360);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2240);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1440);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1120.0 / 720.0);
    EXPECT_TRUE (editor->isResizable());
}

TEST_F (EditorTest, KnobAndChoiceControlsLayOutTheirParts)
{
    // A knob control: caption over the dial, value text along the bottom.
    auto& knob = control ("fa");
    ASSERT_EQ (knob.getBounds().getWidth(), 62);
    ASSERT_EQ (knob.getBounds().getHeight(), 82);
    EXPECT_EQ (knob.caption.getBounds(), juce::Rectangle<int> (0, 0, 62, 14));
    EXPECT_EQ (knob.knob.getBounds(), juce::Rectangle<int> (0, 14, 62, 55));
    EXPECT_EQ (knob.valueLabel.getBounds(), juce::Rectangle<int> (0, 69, 62, 13));
    EXPECT_TRUE (knob.knob.isVisible());
    EXPECT_TRUE (knob.valueLabel.isVisible());
    EXPECT_FALSE (knob.choiceBox.isVisible());
    EXPECT_EQ (knob.caption.getText(), "Attack");
    EXPECT_EQ (knob.valueLabel.getText(), "5 ms"); // default 0.005 s
    EXPECT_EQ (knob.knob.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (knob.knob.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ (knob.knob.getTooltip(), "Filter envelope attack.");
    EXPECT_TRUE (knob.caption.getTooltip().isEmpty());

    // A choice control: caption over a 24-pixel box, the box a little above centre.
    auto& choice = control ("sync");
    ASSERT_EQ (choice.getBounds().getWidth(), 90);
    ASSERT_EQ (choice.getBounds().getHeight(), 72);
    EXPECT_EQ (choice.caption.getBounds(), juce::Rectangle<int> (0, 0, 90, 14));
    EXPECT_EQ (choice.choiceBox.getBounds(), juce::Rectangle<int> (2, 25, 86, 24));
    EXPECT_TRUE (choice.choiceBox.isVisible());
    EXPECT_FALSE (choice.knob.isVisible());
    EXPECT_FALSE (choice.valueLabel.isVisible());
    EXPECT_EQ (choice.param, nullptr);
    EXPECT_EQ (choice.choiceBox.getTooltip(), "Oscillator 2 restarts with oscillator 1: tearing sync leads.");

    // The choice list is the row's texts, item id = index + 1, showing the default.
    auto& wave = control ("o2wave");
    const juce::StringArray waves{"SAW", "PULSE", "TRI", "SINE", "VOX", "METAL"};
    ASSERT_EQ (wave.choiceBox.getNumItems(), waves.size());
    for (int k = 0; k < waves.size(); ++k)
    {
        EXPECT_EQ (wave.choiceBox.getItemText (k), waves[k]);
        EXPECT_EQ (wave.choiceBox.getItemId (k), k + 1);
    }
    EXPECT_EQ (wave.choiceBox.getText(), "PULSE"); // default index 1

    // In a one-row panel (82 high) the box sits 5 pixels lower.
    EXPECT_EQ (control ("vmode").choiceBox.getBounds(), juce::Rectangle<int> (2, 30, 86, 24));
}

TEST_F (EditorTest, ControlsFollowTheirParameters)
{
    auto& cutoff = control ("cutoff");
    EXPECT_EQ (cutoff.valueLabel.getText(), "2.50 kHz");
    EXPECT_EQ (cutoff.knob.getTooltip(), "Where the filter closes.");

    // Host or preset changes reach the knob and its value text at once.
    setPlain ("cutoff", 350.0f);
    EXPECT_NEAR (cutoff.knob.getValue(), 350.0, 0.01);
    EXPECT_EQ (cutoff.valueLabel.getText(), "350 Hz");

    // Double-click returns to the table default, 2500 Hz.
    cutoff.knob.mouseDoubleClick (mouseAt (cutoff.knob, cutoff.knob.getLocalBounds().getCentre().toFloat(), 2));
    EXPECT_NEAR (plain ("cutoff"), 2500.0f, 0.01f);
    EXPECT_EQ (cutoff.valueLabel.getText(), "2.50 kHz");

    // Turning a knob moves the parameter; a bipolar value carries its sign.
    control ("fenv").knob.setValue (-0.3, juce::sendNotificationSync);
    EXPECT_NEAR (plain ("fenv"), -0.3f, 1e-5f);
    EXPECT_EQ (control ("fenv").valueLabel.getText(), "-30 %");

    // A choice box writes the choice index.
    control ("dmode").choiceBox.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (plain ("dmode"), 2.0f); // PING
    setPlain ("o1oct", 3.0f);
    EXPECT_EQ (control ("o1oct").choiceBox.getText(), "+1");
}

// ---------------------------------------------------------------- look

TEST (VelkLookTest, KnobDrawsTrackValueArcBodyAndPointer)
{
    // A 120-pixel square knob: area reduced by 4, centre (60, 60), r = 56, the
    // arcs on radius 54 with a 3-pixel stroke, the body 1.3 r = 72.8 across. The
    // dial runs clockwise from 1.2 pi to 2.8 pi (angles from 12 o'clock).
    constexpr int size = 120;
    constexpr float c = 60.0f, arcRadius = 54.0f;
    constexpr float start = 1.2f * kPi, end = 2.8f * kPi;
    const auto onArc = [&] (float angle)
    { return juce::Point<int> ((int) (c + arcRadius * std::sin (angle)), (int) (c - arcRadius * std::cos (angle))); };
    const juce::Colour transparent (0x00000000);
    const juce::Colour body (0xFF333138); // panel brightened by 0.15

    struct Row
    {
        const char* what;
        double minimum, maximum;
        float pos;
        bool enabled;
        float arcAngle;   // a point that must carry the value arc
        float trackAngle; // a point that must show the bare track
    };
    const Row rows[] = {
        // Unipolar: the arc grows from the start of the dial (7 o'clock) ...
        {"unipolar half", 0.0, 1.0, 0.5f, true, 1.6f * kPi, 2.4f * kPi},
        {"unipolar full", 0.0, 1.0, 1.0f, true, 2.4f * kPi, -1.0f},
        {"unipolar empty", 0.0, 1.0, 0.0f, true, -1.0f, 1.6f * kPi},
        // ... a bipolar one from the top, to either side.
        {"bipolar up", -1.0, 1.0, 0.75f, true, 2.2f * kPi, 1.6f * kPi},
        {"bipolar down", -1.0, 1.0, 0.25f, true, 1.8f * kPi, 2.2f * kPi},
        {"volume range", -30.0, 12.0, 0.75f, true, 2.2f * kPi, 1.6f * kPi},
        // A disabled knob keeps its drawing with the arc dimmed.
        {"disabled", 0.0, 1.0, 0.5f, false, 1.6f * kPi, 2.4f * kPi},
    };

    VelkLook look;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        juce::Slider slider;
        slider.setRange (row.minimum, row.maximum);
        slider.setEnabled (row.enabled);
        juce::Image image (juce::Image::ARGB, size, size, true);
        {
            juce::Graphics g (image);
            look.drawRotarySlider (g, 0, 0, size, size, row.pos, start, end, slider);
        }
        keepImage (image, juce::String ("knob-") + juce::String (row.what).replaceCharacter (' ', '-') + ".png");

        if (row.arcAngle >= 0.0f)
        {
            const auto p = onArc (row.arcAngle);
            EXPECT_TRUE (near (image.getPixelAt (p.x, p.y), row.enabled ? colours::accent : colours::dim));
        }
        if (row.trackAngle >= 0.0f)
        {
            const auto p = onArc (row.trackAngle);
            EXPECT_TRUE (near (image.getPixelAt (p.x, p.y), colours::edge));
        }
        // The gap of the dial at 6 o'clock stays empty.
        EXPECT_TRUE (near (image.getPixelAt (60, 60 + 54), transparent));
        // Body: half way out from the centre, opposite 12 o'clock.
        const float to = start + row.pos * (end - start);
        const float away = to + kPi;
        EXPECT_TRUE (
            near (image.getPixelAt ((int) (c + 28.0f * std::sin (away)), (int) (c - 28.0f * std::cos (away))), body));
    }

    // Pointer: at mid travel it points straight up, a 2-pixel line from 0.2 r to
    // 0.62 r (11.2 to 34.7 pixels above the centre) on x = 59..61.
    juce::Slider slider;
    slider.setRange (0.0, 1.0);
    juce::Image image (juce::Image::ARGB, size, size, true);
    {
        juce::Graphics g (image);
        look.drawRotarySlider (g, 0, 0, size, size, 0.5f, start, end, slider);
    }
    for (int y : {27, 37, 47})
    {
        EXPECT_TRUE (near (image.getPixelAt (59, y), colours::text)) << y;
        EXPECT_TRUE (near (image.getPixelAt (60, y), colours::text)) << y;
    }
    EXPECT_TRUE (near (image.getPixelAt (60, 55), body)); // below the pointer's inner end
    EXPECT_TRUE (near (image.getPixelAt (63, 37), body)); // beside it

    // Knobs in the editor keep the slider's default dial: 1.2 pi to 2.8 pi.
    const auto params = slider.getRotaryParameters();
    EXPECT_NEAR (params.startAngleRadians, start, 1e-5f);
    EXPECT_NEAR (params.endAngleRadians, end, 1e-5f);
    EXPECT_TRUE (params.stopAtEnd);
}

TEST (VelkLookTest, WidgetColoursAndFonts)
{
    VelkLook look;
    EXPECT_EQ (look.findColour (juce::PopupMenu::highlightedBackgroundColourId), juce::Colour (0x40FF3D7F));
    EXPECT_EQ (look.findColour (juce::PopupMenu::highlightedTextColourId), juce::Colour (0xFFE8E4F0));
    EXPECT_EQ (look.findColour (juce::PopupMenu::headerTextColourId), colours::accent);
    EXPECT_EQ (look.findColour (juce::ComboBox::backgroundColourId), colours::bg);
    EXPECT_EQ (look.findColour (juce::ComboBox::arrowColourId), colours::accent);
    EXPECT_EQ (look.findColour (juce::TooltipWindow::backgroundColourId), colours::panel);
    EXPECT_EQ (look.findColour (juce::TooltipWindow::outlineColourId), colours::edge);
    EXPECT_EQ (look.findColour (juce::TextButton::buttonColourId), colours::bg);

    juce::ComboBox box;
    EXPECT_FLOAT_EQ (look.getComboBoxFont (box).getHeight(), 12.0f);
    EXPECT_TRUE (look.getComboBoxFont (box).isBold());
    EXPECT_FLOAT_EQ (look.getPopupMenuFont().getHeight(), 13.0f);
    EXPECT_FALSE (look.getPopupMenuFont().isBold());
}

// ---------------------------------------------------------------- rendering

TEST_F (EditorTest, RendersPanelsTitleAndLevelLightAtBothSizes)
{
    struct Row
    {
        int width, height;
    };
    for (const auto& row : {Row{1120, 720}, Row{2240, 1440}})
    {
        editor->setSize (row.width, row.height);
        editor->tick();
        const auto image = snapshot();
        keepImage (image, "editor-" + juce::String (row.width) + "x" + juce::String (row.height) + ".png");
        ASSERT_EQ (image.getWidth(), row.width);
        SCOPED_TRACE (row.width);

        const int s = row.width / 1120; // 1 or 2
        const auto at = [&] (int x, int y) { return image.getPixelAt (x * s, y * s); };

        EXPECT_TRUE (near (at (5, 5), colours::bg));       // background
        EXPECT_TRUE (near (at (7, 300), colours::bg));     // margin left of the panels
        EXPECT_TRUE (near (at (250, 74), colours::panel)); // OSC 1 panel, right of its title
        EXPECT_TRUE (near (at (284, 150), colours::bg));   // gap between two panels
        EXPECT_TRUE (near (at (150, 64), colours::edge));  // top outline of OSC 1 (y 64.5)
        EXPECT_TRUE (near (at (900, 617), colours::edge)); // bottom outline of MASTER (y 617.5)
        // The short underline under each section name, accent at 0.6 over the panel.
        const auto underline = over (colours::panel, colours::accent.withAlpha ((juce::uint8) 0x99));
        EXPECT_TRUE (near (at (30, 85), underline, 3));
        EXPECT_TRUE (near (at (855, 461), underline, 3));
        EXPECT_TRUE (near (at (30, 87), colours::panel)); // one pixel thick
        // Level light at rest: accent at alpha 0.15 over the background.
        EXPECT_TRUE (near (at (397, 31), over (colours::bg, colours::accent.withAlpha (0.15f)), 3));

        // Title text: its pixels start at the left edge of (18, 12, 360, 32) and are
        // centred on that box vertically; the subtitle below it is accent.
        int left = 10000, top = 10000, bottom = -1;
        for (int y = 0; y < 60 * s; ++y)
            for (int x = 0; x < 380 * s; ++x)
                if (near (image.getPixelAt (x, y), colours::text, 20))
                {
                    left = juce::jmin (left, x);
                    top = juce::jmin (top, y);
                    bottom = juce::jmax (bottom, y);
                }
        EXPECT_GE (left, 18 * s);
        EXPECT_LE (left, 22 * s);
        EXPECT_NEAR ((top + bottom + 1) / 2.0, 28.0 * s, 3.0 * s);
        int accentPixels = 0;
        for (int y = 42 * s; y < 56 * s; ++y)
            for (int x = 20 * s; x < 260 * s; ++x)
                accentPixels += near (image.getPixelAt (x, y), colours::accent, 20) ? 1 : 0;
        EXPECT_GT (accentPixels, 50 * s * s);
        // Section titles are violet.
        int violetPixels = 0;
        for (int y = 70 * s; y < 84 * s; ++y)
            for (int x = 24 * s; x < 80 * s; ++x)
                violetPixels += near (image.getPixelAt (x, y), colours::violet, 20) ? 1 : 0;
        EXPECT_GT (violetPixels, 10 * s * s);
    }
}

TEST_F (EditorTest, LevelLightFollowsTheOutput)
{
    const auto lightAt = [] (float level)
    {
        const float a = juce::jmin (2.0f * level, 1.0f) * 0.85f + 0.15f;
        return over (colours::bg, colours::accent.withAlpha (a));
    };

    // A note from the on-screen keyboard's state reaches the output and the light.
    processor->keyboardState.noteOn (1, 60, 1.0f);
    juce::AudioBuffer<float> buffer (2, 512);
    for (int block = 0; block < 10; ++block)
    {
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
    }
    const float level = processor->outputLevel.load();
    ASSERT_GT (level, 0.05f);
    editor->tick();
    EXPECT_FLOAT_EQ (editor->shownLevel, level);
    EXPECT_TRUE (near (snapshot().getPixelAt (397, 31), lightAt (level), 3));

    // Changes of 0.01 or less are not taken over.
    processor->outputLevel.store (level + 0.009f);
    editor->tick();
    EXPECT_FLOAT_EQ (editor->shownLevel, level);

    // From 0.5 up the light is at full strength, also at twice the size.
    processor->outputLevel.store (0.7f);
    editor->tick();
    editor->setSize (2240, 1440);
    EXPECT_TRUE (near (snapshot().getPixelAt (794, 62), colours::accent, 3));

    processor->outputLevel.store (0.0f);
    editor->tick();
    EXPECT_TRUE (near (snapshot().getPixelAt (794, 62), lightAt (0.0f), 3));
}

// ---------------------------------------------------------------- preset browser

TEST_F (EditorTest, PresetMenuListsTheBankByCategory)
{
    struct Entry
    {
        bool header;
        juce::String text;
        int id;
    };
    std::vector<Entry> entries;
    for (juce::PopupMenu::MenuItemIterator it (*editor->presetBox.getRootMenu()); it.next();)
    {
        const auto& item = it.getItem();
        entries.push_back ({item.isSectionHeader, item.text, item.itemID});
    }

    // Seven headers, each followed by its presets; ids are bank index + 1.
    const struct
    {
        const char* category;
        int count;
    } groups[] = {{"Init", 1}, {"Bass", 6}, {"Lead", 4}, {"Pad", 6}, {"Keys", 6}, {"Brass", 3}, {"FX", 3}};
    ASSERT_EQ (entries.size(), 7u + 29u);
    size_t k = 0;
    int id = 1;
    for (const auto& group : groups)
    {
        EXPECT_TRUE (entries[k].header) << group.category;
        EXPECT_EQ (entries[k].text, group.category);
        ++k;
        for (int n = 0; n < group.count; ++n, ++k, ++id)
        {
            EXPECT_FALSE (entries[k].header);
            EXPECT_EQ (entries[k].id, id);
            EXPECT_EQ (entries[k].text, processor->getProgramName (id - 1));
        }
    }
    const struct
    {
        int id;
        const char* name;
    } named[] = {{1, "Init"},         {2, "Cold Pulse Bass"}, {8, "Icy Square Lead"}, {12, "Cold Strings"},
                 {18, "Glass Bells"}, {24, "Synth Brass 84"}, {27, "Static Radio"},   {29, "Siren Tears"}};
    for (const auto& n : named)
        EXPECT_EQ (editor->presetBox.getItemText (editor->presetBox.indexOfItemId (n.id)), n.name);

    EXPECT_EQ (editor->presetBox.getTooltip(), "Presets. Arrows step through them.");
    EXPECT_TRUE (editor->prevButton.getTooltip().isEmpty());
    EXPECT_EQ (editor->prevButton.getButtonText(), "<");
    EXPECT_EQ (editor->nextButton.getButtonText(), ">");
}

TEST_F (EditorTest, ChoosingAndSteppingPresets)
{
    spyOnHost();

    // From the menu: "Frozen Cathedral" is bank index 14, id 15.
    editor->presetBox.setSelectedId (15, juce::sendNotificationSync);
    EXPECT_EQ (processor->getCurrentProgram(), 14);
    EXPECT_EQ (plain ("rtype"), 3.0f); // SHIMMER
    EXPECT_EQ (spy.programChanges, 1);

    struct Row
    {
        int from;
        bool next;
        int expected;
    };
    const Row rows[] = {
        {28, true, 0},  // ">" on the last preset wraps to "Init"
        {0, false, 28}, // "<" on the first wraps to the last
        {5, true, 6},
        {5, false, 4},
    };
    for (const auto& row : rows)
    {
        processor->setCurrentProgram (row.from);
        const int before = spy.programChanges;
        auto& button = row.next ? editor->nextButton : editor->prevButton;
        ASSERT_TRUE (button.onClick != nullptr);
        button.onClick();
        EXPECT_EQ (processor->getCurrentProgram(), row.expected) << row.from << (row.next ? " >" : " <");
        EXPECT_EQ (spy.programChanges, before + 1);
    }
}

TEST_F (EditorTest, PresetBoxFollowsTheProcessorWithoutEchoingIt)
{
    // Before the first tick the box is empty; the tick shows the current program.
    EXPECT_TRUE (editor->presetBox.getText().isEmpty());
    EXPECT_EQ (editor->presetBox.getSelectedId(), 0);
    editor->tick();
    EXPECT_EQ (editor->presetBox.getText(), "Init");

    // A program change from the host shows after one tick, and showing it loads
    // nothing: an edit made since then survives and the host hears nothing.
    processor->setCurrentProgram (14);
    setPlain ("rmix", 0.1f);
    spyOnHost();
    editor->tick();
    EXPECT_EQ (editor->presetBox.getText(), "Frozen Cathedral");
    EXPECT_EQ (editor->presetBox.getSelectedId(), 15);
    EXPECT_EQ (spy.parameterChanges, 0);
    EXPECT_EQ (spy.programChanges, 0);
    EXPECT_NEAR (plain ("rmix"), 0.1f, 1e-6f);
    EXPECT_EQ (processor->getCurrentProgram(), 14);

    // A second editor opened later shows the same program.
    editor.reset();
    editor = std::make_unique<VelkEditor> (*processor);
    editor->tick();
    EXPECT_EQ (editor->presetBox.getText(), "Frozen Cathedral");
}

// Choosing the loaded preset again from the menu reloads it, and the marker under
// the box tells an edited sound from the stored preset.
TEST_F (EditorTest, ReselectingThePresetReloadsItAndTheMarkerShowsEdits)
{
    editor->presetBox.choose (15); // "Frozen Cathedral"
    editor->tick();
    EXPECT_EQ (processor->getCurrentProgram(), 14);
    EXPECT_FALSE (editor->presetEdited.isVisible()) << "just loaded";

    const float stored = plain ("rmix");
    setPlain ("rmix", 0.1f);
    editor->tick();
    EXPECT_TRUE (editor->presetEdited.isVisible()) << "one parameter moved";

    // Drawn where it is laid out: the marker's pixels lie within its bounds, under
    // the preset box, and nowhere else.
    const auto shown = snapshot();
    keepImage (shown, "editor-edited.png");
    editor->presetEdited.setVisible (false);
    const auto hidden = snapshot();
    editor->presetEdited.setVisible (true);
    int inside = 0, outside = 0;
    for (int y = 0; y < shown.getHeight(); ++y)
        for (int x = 0; x < shown.getWidth(); ++x)
            if (shown.getPixelAt (x, y) != hidden.getPixelAt (x, y))
                ++(editor->presetEdited.getBounds().contains (x, y) ? inside : outside);
    EXPECT_GT (inside, 100) << "the marker's text is drawn";
    EXPECT_EQ (outside, 0) << "and nothing else changes";

    spyOnHost();
    editor->presetBox.choose (15); // the same entry again
    editor->tick();
    EXPECT_NEAR (plain ("rmix"), stored, 1e-6f);
    EXPECT_EQ (spy.programChanges, 1);
    EXPECT_FALSE (editor->presetEdited.isVisible()) << "reloaded";

    // Moving a parameter back to the preset's value is the preset again.
    setPlain ("cutoff", 1234.0f);
    editor->tick();
    EXPECT_TRUE (editor->presetEdited.isVisible());
    editor->presetBox.choose (1); // another preset clears it as well
    editor->tick();
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_FALSE (editor->presetEdited.isVisible());
    EXPECT_FALSE (editor->deviceNotice.isVisible()) << "only the standalone application shows it";
}

// In the standalone application a notice says so while no audio device runs.
TEST (StandaloneEditor, SaysSoWhileNoAudioDeviceRuns)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    auto processor = velk::test::makeProcessor (48000.0, 512);
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    ASSERT_EQ (processor->wrapperType, juce::AudioProcessor::wrapperType_Standalone);
    VelkEditor editor (*processor);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const auto tick = [&] (int times, bool audio)
    {
        for (int i = 0; i < times; ++i)
        {
            if (audio)
                processor->processBlock (buffer, midi);
            editor.tick();
        }
    };
    tick (5, true);
    EXPECT_FALSE (editor.deviceNotice.isVisible()) << "audio runs";
    tick (10, false);
    EXPECT_FALSE (editor.deviceNotice.isVisible()) << "a short gap is no missing device";
    tick (30, false);
    EXPECT_TRUE (editor.deviceNotice.isVisible()) << "a second without audio";
    EXPECT_TRUE (editor.deviceNotice.getText().contains ("Audio/MIDI Settings"));
    tick (1, true);
    EXPECT_FALSE (editor.deviceNotice.isVisible()) << "a device runs again";
}

// ---------------------------------------------------------------- keyboard and tick

TEST_F (EditorTest, SyncedRateAndTimeKnobsAreDisabled)
{
    auto& time = control ("dtime");
    auto& rate = control ("lrate");

    // At the defaults the echo is synced (1/8) and the LFO runs free.
    editor->tick();
    EXPECT_FALSE (time.knob.isEnabled());
    EXPECT_TRUE (rate.knob.isEnabled());
    EXPECT_TRUE (time.caption.isEnabled()); // only the knob changes
    EXPECT_TRUE (time.valueLabel.isEnabled());

    // The disabled knob draws its value arc dim. 375 ms sits just below mid travel,
    // so the arc runs from 7 o'clock to nearly 12; 1.8 pi lies inside it.
    const auto dialArc = [&]
    {
        const auto image = time.knob.createComponentSnapshot (time.knob.getLocalBounds());
        const float w = (float) time.knob.getWidth() - 8.0f, h = (float) time.knob.getHeight() - 8.0f;
        const float cx = 4.0f + w / 2.0f, cy = 4.0f + h / 2.0f, radius = juce::jmin (w, h) / 2.0f - 2.0f;
        const float angle = 1.8f * kPi;
        return image.getPixelAt ((int) (cx + radius * std::sin (angle)), (int) (cy - radius * std::cos (angle)));
    };
    EXPECT_TRUE (near (dialArc(), colours::dim, 3));

    setPlain ("dsync", 0.0f); // FREE
    editor->tick();
    EXPECT_TRUE (time.knob.isEnabled());
    EXPECT_TRUE (near (dialArc(), colours::accent, 3));

    setPlain ("lsync", 3.0f); // 1/4
    editor->tick();
    EXPECT_FALSE (rate.knob.isEnabled());
    setPlain ("lsync", 0.0f);
    editor->tick();
    EXPECT_TRUE (rate.knob.isEnabled());
}

// However long the editor has sat idle, what the host or the sound changes shows
// at the next tick: a tick never waits for something to have moved first.
TEST_F (EditorTest, AfterAnIdlePeriodChangesFromTheProcessorShowAtTheNextTick)
{
    struct Row
    {
        const char* what;
        std::function<void()> change;
        std::function<bool()> shown;
    };
    const Row rows[] = {
        {"a program the host chooses", [&] { processor->setCurrentProgram (14); },
         [&] { return editor->presetBox.getText() == "Frozen Cathedral"; }},
        {"a parameter the host moves off the program", [&] { setPlain ("rmix", 0.1f); },
         [&] { return editor->presetEdited.isVisible(); }},
        {"a sync choice the host sets free", [&] { setPlain ("dsync", 0.0f); },
         [&] { return control ("dtime").knob.isEnabled(); }},
        {"the output level", [&] { processor->outputLevel.store (0.7f); }, [&] { return editor->shownLevel == 0.7f; }},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // Ten seconds of ticks with nothing happening.
        for (int i = 0; i < 300; ++i)
            editor->tick();
        ASSERT_FALSE (row.shown()) << "shown before the change";
        row.change();
        editor->tick();
        EXPECT_TRUE (row.shown());
    }
}

// Without audio and with the pointer still the tick slows down; whatever can
// change what it shows brings it back at once.
TEST_F (EditorTest, TheTickRestsWithoutAudioAndWakesForWhatCanChangeIt)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const auto idle = [&]
    {
        for (int i = 0; i < 40; ++i)
            editor->tick();
    };

    processor->processBlock (buffer, midi);
    editor->tick();
    EXPECT_FALSE (editor->resting()) << "audio runs";

    struct Row
    {
        const char* what;
        std::function<void()> wake;
    };
    const Row rows[] = {
        {"a key pressed", [&] { processor->keyboardState.noteOn (1, 60, 0.8f); }},
        {"the key released, after resting while it was held", [&] { processor->keyboardState.noteOff (1, 60, 0.0f); }},
        {"the pointer moved",
         [&] {
             editor->mouseMove (mouseAt (*editor, {500.0f, 300.0f}));
         }},
        {"a click",
         [&] {
             editor->mouseDown (mouseAt (*editor, {500.0f, 300.0f}));
         }},
        {"audio",
         [&]
         {
             processor->processBlock (buffer, midi);
             editor->tick();
         }},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        idle();
        ASSERT_TRUE (editor->resting()) << "a second and more without audio, the pointer still";
        row.wake();
        EXPECT_FALSE (editor->resting());
    }
}

TEST_F (EditorTest, OnScreenKeyboardIsSetUpToPlay)
{
    auto& keyboard = editor->keyboard;

    // The framework's computer-key map, "a" to ";" from note 72 on channel 1, is
    // kept. Which keys are down is read back from the windowing system and a click
    // is hit-tested through the desktop window, so without a display we check the
    // keys it claims; tests/standalone/keyboard_sound_e2e.sh types "a" and clicks a
    // key in the running application and measures the pitch that comes out.
    EXPECT_TRUE (keyboard.keyPressed (juce::KeyPress ('a')));
    EXPECT_TRUE (keyboard.keyPressed (juce::KeyPress (';')));
    EXPECT_FALSE (keyboard.keyPressed (juce::KeyPress ('z')));
    EXPECT_EQ (keyboard.getMidiChannel(), 1);
    EXPECT_EQ (keyboard.getRangeStart(), 24);
    EXPECT_EQ (keyboard.getRangeEnd(), 108);
    EXPECT_TRUE (keyboard.isVisible());
    EXPECT_EQ (keyboard.getParentComponent(), &editor->canvas);

    // Middle C (60) is the 25th white key from note 24.
    const auto key = keyboard.getRectangleForKey (60);
    const float whiteKey = (float) keyboard.getWidth() / 50.0f;
    EXPECT_NEAR (key.getX(), 21.0f * whiteKey, 0.05f);
    EXPECT_NEAR (key.getWidth(), whiteKey, 0.01f);

    // Pressed keys are accent at 0.7, keys under the mouse violet at 0.3, no shadow.
    EXPECT_EQ (keyboard.findColour (juce::MidiKeyboardComponent::keyDownOverlayColourId), juce::Colour (0xB2FF3D7F));
    EXPECT_EQ (keyboard.findColour (juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId),
               juce::Colour (0x4C9D7BFF));
    EXPECT_EQ (keyboard.findColour (juce::MidiKeyboardComponent::shadowColourId).getAlpha(), 0);
    EXPECT_EQ (keyboard.findColour (juce::MidiKeyboardComponent::whiteNoteColourId), juce::Colour (0xFFD9D5E0));

    // White keys render in their own colour across the keyboard's full width.
    const auto image = snapshot();
    for (int x : {45, 570, 1080}) // a D, a G and a B: clear of the C labels
        EXPECT_TRUE (near (image.getPixelAt (x, 700), juce::Colour (0xFFD9D5E0), 3)) << x;
}

TEST_F (EditorTest, TooltipsCarryTheHelpTexts)
{
    const velk::ParamInfo* table = velk::paramTable();
    for (int i = 0; i < velk::kNumParams; ++i)
    {
        auto& c = control (table[i].id);
        auto& widget = c.isChoice() ? static_cast<juce::SettableTooltipClient&> (c.choiceBox)
                                    : static_cast<juce::SettableTooltipClient&> (c.knob);
        EXPECT_EQ (widget.getTooltip(), table[i].help) << table[i].id;
        EXPECT_TRUE (c.caption.getTooltip().isEmpty()) << table[i].id;
    }

    // The tooltip window is there while the pointer moves over the editor and goes
    // once it is elsewhere: as long as it exists it asks where the pointer is.
    EXPECT_FALSE (editor->tooltips.has_value()) << "no pointer has moved over the editor";
    editor->mouseMove (mouseAt (*editor, {500.0f, 300.0f}));
    ASSERT_TRUE (editor->tooltips.has_value());
    EXPECT_EQ (editor->tooltips->getParentComponent(), editor.get());
    editor->tick(); // without a display the pointer is over nothing
    EXPECT_FALSE (editor->tooltips.has_value());

    // The framework repeats a move where the pointer rests when a component under
    // it goes, a tip among them: that is no move and brings no tooltips back.
    editor->mouseMove (mouseAt (*editor, {500.0f, 300.0f}));
    EXPECT_FALSE (editor->tooltips.has_value());
    editor->mouseMove (mouseAt (*editor, {501.0f, 300.0f}));
    EXPECT_TRUE (editor->tooltips.has_value());
}

} // namespace
