// The standalone application: the framework's standalone window and plug-in
// holder, started the way the framework's own application starts them, except
// that a saved state the framework cannot decode safely is dropped from the
// settings before the holder reads it, so the application starts with the
// defaults instead of ending at start.

#include <juce_audio_plugin_client/utility/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/utility/juce_IncludeModuleHeaders.h>
#include <juce_audio_plugin_client/utility/juce_IncludeSystemHeaders.h>
#include <juce_core/system/juce_TargetPlatform.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "VelkIcon.h"
#include "plugin/StateReader.h"

#include <iostream>

namespace
{
class VelkStandaloneApp : public juce::JUCEApplication
{
public:
    VelkStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String& commandLine) override
    {
        // Answered without opening a window, for the manual page and the shell.
        const auto arguments = juce::StringArray::fromTokens (commandLine, true);
        if (arguments.contains ("--help") || arguments.contains ("-h"))
        {
            std::cout << "Usage: ashen-velk [--help] [--version]\n"
                         "Ashen Velk, a twelve-voice polyphonic synthesizer, as an application of its own.\n"
                         "\n"
                         "It plays through the audio device chosen under Options, Audio/MIDI Settings\n"
                         "(JACK or ALSA), from MIDI inputs enabled there, from the on-screen keyboard and\n"
                         "from the computer keys (a w s e d f t g y h u j k o l p ; from the key labelled\n"
                         "C4, note 72). The settings, the devices and the current sound are kept in\n"
                         "~/.config/Ashen Velk.settings.\n"
                         "\n"
                         "  --help     print this help\n"
                         "  --version  print the version\n";
            quit();
            return;
        }
        if (arguments.contains ("--version"))
        {
            std::cout << "ashen-velk " << getApplicationVersion() << "\n";
            quit();
            return;
        }

        // On Linux the user and the common settings are the same file, and the common
        // one stands behind the user one: a removed key would be read from there, so
        // the value is emptied instead, which the holder skips.
        auto* settings = appProperties.getUserSettings();
        if (! velk::plugin::isDecodableStateText (settings->getValue ("filterState")))
            settings->setValue ("filterState", juce::String());

        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId), settings,
            false);
        mainWindow->setVisible (true);

        // The application's own icon, for the title bar and the window manager.
        const auto icon = juce::ImageCache::getFromMemory (VelkIcon::icon_png, VelkIcon::icon_pngSize);
        mainWindow->setIcon (icon);
        if (auto* peer = mainWindow->getPeer())
            peer->setIcon (icon);
    }

    void shutdown() override
    {
        if (mainWindow == nullptr)
            return; // --help or --version: nothing was opened, nothing to save
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100,
                                         []
                                         {
                                             if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit();
                                         });
        }
        else
        {
            quit();
        }
    }

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace

// The framework's entry point, which it declares only inside its own sources.
juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new VelkStandaloneApp(); }
