// The hosted plug-in's editor in a real window: it opens at its design size and
// shows its panel, closes again, and the plug-in plays on without it. Needs a
// display; CTest runs this part under xvfb-run and the rest without one.

#include "tests/host/HostSupport.h"
#include "tests/host/RenderPlan.h"

#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <set>

using velk::host::Format;

namespace
{
void pumpMessages (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

// Xlib's default error handler ends the process at the first error, and without
// a window manager the framework's windows provoke many harmless ones (queries
// for window-manager properties of windows that have none). A host application
// built on the framework installs a handler that ignores them; this test program
// is not such an application, so it installs one of its own that counts them.
struct XErrorCounter
{
    using Handler = int (*) (void* display, void* event);
    using SetHandler = Handler (*) (Handler);

    XErrorCounter()
    {
        if (auto* xlib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
            if (auto set = reinterpret_cast<SetHandler> (dlsym (xlib, "XSetErrorHandler")))
                set (&count);
    }

    static int count (void*, void*)
    {
        ++errors;
        return 0;
    }

    static inline std::atomic<int> errors{0};
};

// The screen as the display shows it, through ImageMagick's "import"; an invalid
// image when that is not installed.
juce::Image screenshot (const juce::File& file)
{
    juce::ChildProcess import;
    if (! import.start (juce::StringArray{"import", "-window", "root", file.getFullPathName()}) ||
        ! import.waitForProcessToFinish (20000))
        return {};
    return juce::ImageFileFormat::loadFrom (file);
}

// Distinct colours in a grid of samples over an area: a window left black or
// blank has one or two, a synthesizer panel with its knobs and texts many.
size_t coloursIn (const juce::Image& image, juce::Rectangle<int> area)
{
    std::set<juce::uint32> seen;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); y += 3)
        for (int x = area.getX(); x < area.getRight(); x += 3)
            seen.insert (image.getPixelAt (x, y).getARGB());
    return seen.size();
}

class HostEditorTest : public testing::TestWithParam<Format>
{
};

TEST_P (HostEditorTest, OpensShowsItsPanelAndCloses)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display: run under xvfb-run";

    static const XErrorCounter xErrors;
    juce::String error;
    auto plugin = velk::host::loadPlugin (GetParam(), error);
    ASSERT_NE (plugin, nullptr) << error;
    plugin->prepareToPlay (velk::host::kSampleRate, velk::host::kBlockSize);

    ASSERT_TRUE (plugin->hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (plugin->getActiveEditor(), editor.get());

    // In a window of its own the host embeds the plug-in's window and lets it run.
    editor->setTopLeftPosition (40, 40);
    editor->setVisible (true);
    editor->addToDesktop (0);
    pumpMessages (1500);
    EXPECT_NE (editor->getWindowHandle(), nullptr);
    EXPECT_EQ (editor->getWidth(), 1120);
    EXPECT_EQ (editor->getHeight(), 720);

    const auto name = velk::host::formatName (GetParam());
    const auto shotFile = juce::File (VELK_ARTEFACT_DIR).getChildFile ("host-editor-" + name + ".png");
    shotFile.getParentDirectory().createDirectory();
    shotFile.deleteFile();
    // A loaded machine may take a while to map and paint the embedded window.
    auto shot = screenshot (shotFile);
    for (int attempt = 0; attempt < 20 && shot.isValid() && coloursIn (shot, editor->getScreenBounds()) <= 50u;
         ++attempt)
    {
        pumpMessages (500);
        shot = screenshot (shotFile);
    }
    if (shot.isValid())
        EXPECT_GT (coloursIn (shot, editor->getScreenBounds()), 50u)
            << "the window shows no panel: " << shotFile.getFullPathName();
    else
        std::cout << "no screenshot (ImageMagick's import is missing): the panel is not checked\n";

    editor->removeFromDesktop();
    editor.reset();
    pumpMessages (300);
    EXPECT_EQ (plugin->getActiveEditor(), nullptr);

    const auto samples = velk::host::renderPlan (*plugin);
    EXPECT_TRUE (velk::test::allFinite (samples));
    EXPECT_GT (velk::test::peak (samples), 0.01f);
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Editors, HostEditorTest, testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& test) { return velk::host::formatName (test.param); });

} // namespace
