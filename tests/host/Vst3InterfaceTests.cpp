// The built VST3 bundle through the SDK's own interfaces, as a strict host meets
// it: what the framework's hosting keeps to itself. Which parameters carry the list
// flag, and the program list of the root unit.
//
// The module is loaded once for the life of the process (the framework's hosting
// in the same process keeps it too), its component and controller made from its
// factory, connected, and the controller given the component's state, in the
// order hosts use.

#include "tests/host/HostSupport.h"

#include "engine/Params.h"
#include "engine/Presets.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The SDK's host classes, compiled into the framework's hosting, before the
// framework's SDK header, which takes back the SDK macros they are declared with.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wextra", "-Wunused-parameter", "-Wnon-virtual-dtor")
#include <public.sdk/source/vst/hosting/hostclasses.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <mutex>
#include <thread>
#include <vector>

using velk::host::Format;
using namespace Steinberg;

namespace
{
juce::String text (const Vst::String128 chars)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (chars)));
}

// The module's factory; the module is entered once and kept, as a host keeps it.
IPluginFactory* factory (juce::String& error)
{
    static IPluginFactory* const made = [&]() -> IPluginFactory*
    {
        const juce::File bundle (velk::host::bundlePath (Format::vst3));
        const auto library =
            bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
        void* handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return nullptr;
        using Entry = bool (*) (void*);
        using GetFactory = IPluginFactory* (*) ();
        const auto entry = reinterpret_cast<Entry> (dlsym (handle, "ModuleEntry"));
        const auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory"));
        if (entry == nullptr || getFactory == nullptr || ! entry (handle))
            return nullptr;
        return getFactory();
    }();
    if (made == nullptr)
        error = "cannot load the VST3 module of " + velk::host::bundlePath (Format::vst3);
    return made;
}

// The host's side of the controller: records every restartComponent with the
// thread it came on.
class RecordingHandler final : public Vst::IComponentHandler
{
public:
    struct Restart
    {
        std::thread::id thread;
        int32 flags;
    };

    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        restarts.push_back ({std::this_thread::get_id(), flags});
        return kResultOk;
    }

    std::vector<Restart> recorded() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return restarts;
    }

    // Owned by the test, which outlives the controller's use of it.
    tresult PLUGIN_API queryInterface (const TUID wanted, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (wanted, FUnknown::iid) ||
            FUnknownPrivate::iidEqual (wanted, Vst::IComponentHandler::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    mutable std::mutex mutex;
    std::vector<Restart> restarts;
};

// One host context for the whole run, never released: the framework's wrapper
// keeps a reference to the context it was initialised with past its own release.
Vst::HostApplication& sharedHost()
{
    static Vst::HostApplication host;
    return host;
}

class Vst3InterfaceTest : public testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        juce::String error;
        auto* made = factory (error);
        ASSERT_NE (made, nullptr) << error;

        for (int32 i = 0; i < made->countClasses() && component == nullptr; ++i)
        {
            PClassInfo info;
            if (made->getClassInfo (i, &info) == kResultOk && juce::String (info.category) == kVstAudioEffectClass)
                made->createInstance (info.cid, Vst::IComponent::iid, (void**) &component);
        }
        ASSERT_NE (component, nullptr) << "no audio module class in the factory";
        ASSERT_EQ (component->initialize (hostContext), kResultOk);

        TUID controllerId;
        ASSERT_EQ (component->getControllerClassId (controllerId), kResultOk);
        ASSERT_EQ (made->createInstance (controllerId, Vst::IEditController::iid, (void**) &controller), kResultOk);
        ASSERT_EQ (controller->initialize (hostContext), kResultOk);

        componentConnection = FUnknownPtr<Vst::IConnectionPoint> (component);
        controllerConnection = FUnknownPtr<Vst::IConnectionPoint> (controller);
        ASSERT_TRUE (componentConnection && controllerConnection);
        componentConnection->connect (controllerConnection);
        controllerConnection->connect (componentConnection);

        const auto stream = owned (new MemoryStream());
        ASSERT_EQ (component->getState (stream), kResultOk);
        stream->seek (0, IBStream::kIBSeekSet, nullptr);
        controller->setComponentState (stream);
        controller->setComponentHandler (&handler);
        units = FUnknownPtr<Vst::IUnitInfo> (controller);
    }

    void TearDown() override
    {
        if (controller != nullptr)
            controller->setComponentHandler (nullptr);
        if (componentConnection && controllerConnection)
        {
            componentConnection->disconnect (controllerConnection);
            controllerConnection->disconnect (componentConnection);
        }
        units = nullptr;
        componentConnection = nullptr;
        controllerConnection = nullptr;
        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    // The parameter info of every parameter the controller lists.
    std::vector<Vst::ParameterInfo> parameterInfos() const
    {
        std::vector<Vst::ParameterInfo> infos ((size_t) controller->getParameterCount());
        for (size_t i = 0; i < infos.size(); ++i)
            controller->getParameterInfo ((int32) i, infos[i]);
        return infos;
    }

    const Vst::ParameterInfo* titled (const std::vector<Vst::ParameterInfo>& infos, const juce::String& title) const
    {
        for (const auto& info : infos)
            if (text (info.title) == title)
                return &info;
        return nullptr;
    }

    Vst::HostApplication* hostContext = &sharedHost();
    RecordingHandler handler;
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    FUnknownPtr<Vst::IConnectionPoint> componentConnection, controllerConnection;
    FUnknownPtr<Vst::IUnitInfo> units;
};

// Each of the table's choice rows is a list whose entries read as the choice
// names; no other row is. Whole-semitone rows step through their semitones.
TEST_P (Vst3InterfaceTest, ChoicesAreListsOfTheirNamesAndSemitonesStep)
{
    const auto infos = parameterInfos();
    int lists = 0;
    for (int i = 0; i < velk::kNumParams; ++i)
    {
        const auto& row = velk::paramTable()[i];
        const juce::String title = juce::String (row.section) + " " + row.name;
        SCOPED_TRACE (title);
        const auto* info = titled (infos, title);
        ASSERT_NE (info, nullptr);

        const bool list = (info->flags & Vst::ParameterInfo::kIsList) != 0;
        EXPECT_EQ (list, row.choices != nullptr);
        lists += list ? 1 : 0;
        if (row.choices != nullptr)
        {
            const auto names = juce::StringArray::fromTokens (row.choices, "|", "");
            ASSERT_EQ (info->stepCount, names.size() - 1);
            for (int k = 0; k < names.size(); ++k)
            {
                Vst::String128 shown{};
                controller->getParamStringByValue (info->id, (double) k / (double) info->stepCount, shown);
                EXPECT_EQ (text (shown), names[k]) << "entry " << k;
            }
        }
        else if (juce::String (row.unit) == "st")
        {
            EXPECT_EQ (info->stepCount, juce::roundToInt (row.maxValue - row.minValue));
        }
        else
        {
            EXPECT_EQ (info->stepCount, 0);
        }
    }
    EXPECT_EQ (lists, 13);
}

// The program parameter is a list and a program change, and the root unit's
// program list names the 29 factory programs in the bank's order.
TEST_P (Vst3InterfaceTest, TheProgramParameterIsAProgramList)
{
    const auto infos = parameterInfos();
    const auto* program = titled (infos, "Program");
    ASSERT_NE (program, nullptr);
    EXPECT_NE (program->flags & Vst::ParameterInfo::kIsProgramChange, 0);
    EXPECT_NE (program->flags & Vst::ParameterInfo::kIsList, 0);
    EXPECT_EQ (program->stepCount, 28);
    EXPECT_EQ (program->unitId, Vst::kRootUnitId);

    ASSERT_TRUE (units);
    Vst::UnitInfo root{};
    ASSERT_EQ (units->getUnitInfo (0, root), kResultTrue);
    EXPECT_EQ (root.id, Vst::kRootUnitId);
    Vst::ProgramListInfo list{};
    ASSERT_EQ (units->getProgramListInfo (0, list), kResultTrue);
    EXPECT_EQ (root.programListId, list.id);
    ASSERT_EQ (list.programCount, 29);
    for (int32 i = 0; i < list.programCount; ++i)
    {
        Vst::String128 name{};
        units->getProgramName (list.id, i, name);
        EXPECT_EQ (text (name), juce::String::fromUTF8 (velk::presets()[(size_t) i].name)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, Vst3InterfaceTest, testing::Values (Format::vst3),
                          [] (const auto& test) { return velk::host::formatName (test.param); });

} // namespace
