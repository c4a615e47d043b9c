// The editor as a screen reader meets it: every knob and choice box announces
// its full parameter name, its help text and its value text ("FILTER Cutoff,
// 2.50 kHz"), the preset box and its arrows are named, and the captions do not
// repeat what the controls already say.
//
// The framework hands out accessibility handlers only for components inside a
// native window. The tests run without a display, so the editor sits in a window
// whose native side is a stand-in that draws nothing.

#include "plugin/Editor.h"
#include "tests/support/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

namespace
{
class HeadlessPeer : public juce::ComponentPeer
{
public:
    HeadlessPeer (juce::Component& c, int windowStyle) : ComponentPeer (c, windowStyle), bounds (c.getBounds()) {}

    void* getNativeHandle() const override { return const_cast<HeadlessPeer*> (this); }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    void setBounds (const juce::Rectangle<int>& b, bool) override { bounds = b; }
    juce::Rectangle<int> getBounds() const override { return bounds; }
    using ComponentPeer::globalToLocal;
    using ComponentPeer::localToGlobal;
    juce::Point<float> localToGlobal (juce::Point<float> p) override { return p + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal (juce::Point<float> p) override { return p - bounds.getPosition().toFloat(); }
    void setMinimised (bool) override {}
    bool isMinimised() const override { return false; }
    void setFullScreen (bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon (const juce::Image&) override {}
    bool contains (juce::Point<int> p, bool) const override { return bounds.withZeroOrigin().contains (p); }
    OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop (bool) override { return false; }
    void toFront (bool) override {}
    void toBehind (ComponentPeer*) override {}
    bool isFocused() const override { return false; }
    void grabFocus() override {}
    void repaint (const juce::Rectangle<int>&) override {}
    void performAnyPendingRepaintsNow() override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return {"Software Renderer"}; }
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}

private:
    juce::Rectangle<int> bounds;
};

class HeadlessWindow : public juce::Component
{
protected:
    juce::ComponentPeer* createNewPeer (int windowStyle, void*) override
    {
        return new HeadlessPeer (*this, windowStyle);
    }
};

class AccessibilityTest : public testing::Test
{
protected:
    void SetUp() override
    {
        window.setBounds (0, 0, VelkEditor::kDesignWidth, VelkEditor::kDesignHeight);
        window.addAndMakeVisible (editor);
        window.addToDesktop (0);
        ASSERT_NE (window.getPeer(), nullptr);
    }

    void TearDown() override
    {
        window.removeFromDesktop();
        window.removeChildComponent (&editor);
    }

    // The widget a control shows for its parameter.
    static juce::Component& widgetOf (VelkEditor::Control& control)
    {
        return control.isChoice() ? static_cast<juce::Component&> (control.choiceBox)
                                  : static_cast<juce::Component&> (control.knob);
    }

    static juce::String valueText (juce::AccessibilityHandler& handler)
    {
        auto* value = handler.getValueInterface();
        return value != nullptr ? value->getCurrentValueAsString() : juce::String ("<no value>");
    }

    // Everything a screen reader reaches by walking down from the window.
    std::vector<juce::AccessibilityHandler*> reachable()
    {
        std::vector<juce::AccessibilityHandler*> found;
        std::function<void (juce::AccessibilityHandler&)> walk = [&] (juce::AccessibilityHandler& h)
        {
            for (auto* child : h.getChildren())
            {
                found.push_back (child);
                walk (*child);
            }
        };
        if (auto* top = window.getAccessibilityHandler())
            walk (*top);
        return found;
    }

    std::unique_ptr<VelkProcessor> processor = velk::test::newProcessor();
    VelkEditor editor{*processor};
    HeadlessWindow window;
};

// Each control's widget: "SECTION Name" as title, the help text as description,
// a slider or combo box role, and the parameter's own value text.
TEST_F (AccessibilityTest, EveryControlAnnouncesItsNameHelpAndValue)
{
    ASSERT_EQ (editor.controls.size(), velk::kNumParams);
    for (int i = 0; i < velk::kNumParams; ++i)
    {
        const auto& row = velk::paramTable()[i];
        SCOPED_TRACE (row.id);
        auto* control = editor.controls[i];
        ASSERT_EQ (control->info, &row);

        auto* handler = widgetOf (*control).getAccessibilityHandler();
        ASSERT_NE (handler, nullptr);
        EXPECT_EQ (handler->getTitle(), juce::String (row.section) + " " + row.name);
        EXPECT_EQ (handler->getDescription(), juce::String (row.help));
        EXPECT_EQ (handler->getRole(),
                   control->isChoice() ? juce::AccessibilityRole::comboBox : juce::AccessibilityRole::slider);
        EXPECT_FALSE (handler->isIgnored());
        EXPECT_EQ (valueText (*handler), processor->apvts.getParameter (row.id)->getCurrentValueAsText());

        // The caption and the value text under the knob would only repeat it.
        EXPECT_EQ (control->caption.getAccessibilityHandler(), nullptr);
        EXPECT_EQ (control->valueLabel.getAccessibilityHandler(), nullptr);
    }
}

// The announced value follows the parameter, whoever changes it, in the texts of
// the parameter table.
TEST_F (AccessibilityTest, AnnouncedValuesFollowTheParameters)
{
    struct Case
    {
        const char* id;
        float plain;
        const char* announced;
    };
    const Case cases[] = {
        {"cutoff", 2500.0f, "2.50 kHz"},
        {"cutoff", 900.0f, "900 Hz"},
        {"volume", -6.0f, "-6.0 dB"},
        {"fenv", -0.3f, "-30 %"},
        {"ar", 0.3f, "300 ms"},
        {"o1wave", 1.0f, "PULSE"},
        {"o1oct", 2.0f, "0"},
        {"dsync", 3.0f, "1/8"},
        {"rtype", 3.0f, "SHIMMER"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + c.announced);
        auto* parameter = processor->apvts.getParameter (c.id);
        ASSERT_NE (parameter, nullptr);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (c.plain));

        auto* control = editor.controls[velk::findParam (c.id)];
        auto* handler = widgetOf (*control).getAccessibilityHandler();
        ASSERT_NE (handler, nullptr);
        EXPECT_EQ (handler->getTitle() + ", " + valueText (*handler),
                   juce::String (control->info->section) + " " + control->info->name + ", " + c.announced);
    }
}

TEST_F (AccessibilityTest, PresetBoxAndArrowsAreNamed)
{
    editor.tick(); // the box takes over the current program on the tick
    auto* box = editor.presetBox.getAccessibilityHandler();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getTitle(), "Preset");
    EXPECT_FALSE (box->getDescription().isEmpty());
    EXPECT_EQ (box->getRole(), juce::AccessibilityRole::comboBox);
    EXPECT_EQ (valueText (*box), "Init");

    processor->setCurrentProgram (14);
    editor.tick();
    EXPECT_EQ (valueText (*box), "Frozen Cathedral");

    const std::pair<juce::TextButton*, const char*> arrows[] = {{&editor.prevButton, "Previous preset"},
                                                                {&editor.nextButton, "Next preset"}};
    for (const auto& [button, title] : arrows)
    {
        auto* handler = button->getAccessibilityHandler();
        ASSERT_NE (handler, nullptr);
        EXPECT_EQ (handler->getTitle(), title);
        EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::button);
        EXPECT_TRUE (handler->getActions().contains (juce::AccessibilityActionType::press));
    }
}

// Walking the window as a screen reader does reaches every control, and nothing
// it can operate is left without a name.
TEST_F (AccessibilityTest, ScreenReaderWalkReachesEveryNamedControl)
{
    std::map<juce::String, int> titles;
    for (auto* handler : reachable())
    {
        const auto role = handler->getRole();
        const bool operable = role == juce::AccessibilityRole::slider || role == juce::AccessibilityRole::comboBox ||
                              role == juce::AccessibilityRole::button;
        if (operable)
        {
            EXPECT_FALSE (handler->getTitle().isEmpty())
                << "an unnamed control at " << handler->getComponent().getBounds().toString();
            ++titles[handler->getTitle()];
        }
    }

    // One control per row; two rows share a name (LFO Shape: the wave and the
    // shape movement), and their help texts tell them apart.
    std::map<juce::String, int> rows;
    for (int i = 0; i < velk::kNumParams; ++i)
        ++rows[juce::String (velk::paramTable()[i].section) + " " + velk::paramTable()[i].name];
    for (const auto& [title, count] : rows)
        EXPECT_EQ (titles[title], count) << title;
    for (const char* title : {"Preset", "Previous preset", "Next preset"})
        EXPECT_EQ (titles[title], 1) << title;
}

} // namespace
