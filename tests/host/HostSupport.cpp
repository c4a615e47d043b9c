#include "tests/host/HostSupport.h"

#include "tests/host/RenderPlan.h"

#include <cstdlib>
#include <cstring>

namespace velk::host
{
namespace
{
// The bundles under test: the build's own, or installed copies named by
// VELK_TEST_VST3_BUNDLE and VELK_TEST_LV2_BUNDLE (the package check uses them).
juce::String bundle (const char* variable, const char* built)
{
    const char* given = std::getenv (variable);
    return given != nullptr && *given != '\0' ? juce::String (given) : juce::String (built);
}
const juce::String& vst3Bundle()
{
    static const juce::String path = bundle ("VELK_TEST_VST3_BUNDLE", VELK_VST3_BUNDLE);
    return path;
}
const juce::String& lv2Bundle()
{
    static const juce::String path = bundle ("VELK_TEST_LV2_BUNDLE", VELK_LV2_BUNDLE);
    return path;
}

// The formats and their scans live as long as a host would keep them: the LV2
// world is built once, and a VST3 module stays loaded between instances.
struct Hosting
{
    Hosting()
    {
        manager.addFormat (vst3 = new juce::VST3PluginFormat());
        manager.addFormat (lv2 = new juce::LV2PluginFormat());
        // The folder that holds the freshly built bundle, in addition to the
        // standard places (the test's main gives the process a home of its own,
        // so no installed copy in ~/.lv2 can stand in for the build).
        const auto folder = juce::File (lv2Bundle()).getParentDirectory();
        lv2->searchPathsForPlugins (juce::FileSearchPath (folder.getFullPathName()), true);
    }

    const juce::PluginDescription* describe (Format format, juce::String& error)
    {
        auto& description = descriptions[format == Format::vst3 ? 0 : 1];
        if (description == nullptr)
        {
            juce::OwnedArray<juce::PluginDescription> found;
            if (format == Format::vst3)
                vst3->findAllTypesForFile (found, vst3Bundle());
            else
                lv2->findAllTypesForFile (found, VELK_LV2_URI);
            if (found.size() != 1)
            {
                error = juce::String (found.size()) + " plug-ins found for " +
                        (format == Format::vst3 ? vst3Bundle() : juce::String (VELK_LV2_URI));
                return nullptr;
            }
            description = std::make_unique<juce::PluginDescription> (*found.getFirst());
        }
        return description.get();
    }

    juce::AudioPluginFormatManager manager;
    juce::VST3PluginFormat* vst3 = nullptr;
    juce::LV2PluginFormat* lv2 = nullptr;
    std::unique_ptr<juce::PluginDescription> descriptions[2];
};

std::unique_ptr<Hosting> hosting;

Hosting& getHosting()
{
    if (hosting == nullptr)
        hosting = std::make_unique<Hosting>();
    return *hosting;
}

// The framework's binary XML wrapper starts with these four bytes.
constexpr char kBlobMagic[] = {'V', 'C', '2', '!'};

std::unique_ptr<juce::XmlElement> documentInBytes (const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    const auto size = bytes.getSize();
    for (size_t i = 0; i + sizeof (kBlobMagic) <= size; ++i)
        if (std::memcmp (data + i, kBlobMagic, sizeof (kBlobMagic)) == 0)
            if (auto xml = juce::AudioProcessor::getXmlFromBinary (data + i, (int) (size - i)))
                if (xml->hasTagName ("AshenVelk"))
                    return xml;
    return nullptr;
}
} // namespace

std::string formatName (Format format) { return format == Format::vst3 ? "VST3" : "LV2"; }

juce::String bundlePath (Format format) { return format == Format::vst3 ? vst3Bundle() : lv2Bundle(); }

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (Format format, juce::String& error)
{
    auto& host = getHosting();
    const auto* description = host.describe (format, error);
    if (description == nullptr)
        return nullptr;
    return host.manager.createPluginInstance (*description, kSampleRate, kBlockSize, error);
}

void releaseHosting() { hosting.reset(); }

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, Format format,
                                              const velk::ParamInfo& row)
{
    const auto& parameters = plugin.getParameters();
    if (format == Format::vst3)
    {
        const int index = velk::findParam (row.id);
        return juce::isPositiveAndBelow (index, parameters.size()) ? parameters[index] : nullptr;
    }

    const auto suffix = ":" + juce::String (row.id);
    for (auto* parameter : parameters)
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (hosted->getParameterID().endsWith (suffix))
                return parameter;
    return nullptr;
}

int findProgram (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
        if (plugin.getProgramName (i) == name)
            return i;
    return -1;
}

void settle (juce::AudioPluginInstance& plugin)
{
    const int channels = juce::jmax (2, plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, kBlockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    plugin.processBlock (buffer, midi);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
}

std::unique_ptr<juce::XmlElement> pluginDocument (Format format, const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock inner;
    if (format == Format::vst3)
    {
        // The VST3 host keeps the component's stream, base64-coded, in its own XML.
        const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        const auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
        if (component == nullptr || ! inner.fromBase64Encoding (component->getAllSubText().trim()))
            return nullptr;
        return documentInBytes (inner);
    }

    // The LV2 host keeps a Turtle document in which the plug-in stored its blob
    // as a base64-coded string: try every string literal in it.
    const auto text = hostState.toString();
    for (int start = text.indexOfChar ('"'); start >= 0;)
    {
        const int end = text.indexOfChar (start + 1, '"');
        if (end < 0)
            break;
        if (inner.fromBase64Encoding (text.substring (start + 1, end)))
            if (auto xml = documentInBytes (inner))
                return xml;
        start = text.indexOfChar (end + 1, '"');
    }
    return nullptr;
}

juce::MemoryBlock withPluginDocument (Format format, const juce::MemoryBlock& hostState,
                                      const juce::XmlElement& document)
{
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (document, blob);
    if (format == Format::vst3)
    {
        // The component's stream is the plug-in's blob followed by the framework's
        // own data: only the blob (magic, length L, L bytes, a zero) is replaced.
        auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
        juce::MemoryBlock stream;
        if (component == nullptr || ! stream.fromBase64Encoding (component->getAllSubText().trim()) ||
            stream.getSize() < 8)
            return {};
        const auto length = (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (stream.getData()) + 4);
        if (length + 9 > stream.getSize())
            return {};
        blob.append (static_cast<const char*> (stream.getData()) + length + 9, stream.getSize() - length - 9);
        component->deleteAllTextElements();
        component->addTextElement (blob.toBase64Encoding());
        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        return result;
    }

    // The LV2 host's Turtle keeps the blob as one base64-coded string.
    auto text = hostState.toString();
    juce::MemoryBlock inner;
    for (int start = text.indexOfChar ('"'); start >= 0;)
    {
        const int end = text.indexOfChar (start + 1, '"');
        if (end < 0)
            break;
        if (inner.fromBase64Encoding (text.substring (start + 1, end)) && documentInBytes (inner) != nullptr)
        {
            text = text.replaceSection (start + 1, end - start - 1, blob.toBase64Encoding());
            return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
        }
        start = text.indexOfChar (end + 1, '"');
    }
    return {};
}

std::vector<float> renderDirectly (const juce::String& programName, juce::String& error)
{
    const juce::TemporaryFile output (".f32");
    juce::ChildProcess child;
    if (! child.start (juce::StringArray{VELK_DIRECT_RENDER, output.getFile().getFullPathName(), programName}))
    {
        error = "cannot start " + juce::String (VELK_DIRECT_RENDER);
        return {};
    }
    const auto messages = child.readAllProcessOutput();
    if (! child.waitForProcessToFinish (60000) || child.getExitCode() != 0)
    {
        error = "the direct render failed: " + messages;
        return {};
    }

    juce::MemoryBlock bytes;
    if (! output.getFile().loadFileAsData (bytes) || bytes.getSize() % sizeof (float) != 0)
    {
        error = "the direct render wrote no samples";
        return {};
    }
    std::vector<float> samples (bytes.getSize() / sizeof (float));
    std::memcpy (samples.data(), bytes.getData(), bytes.getSize());
    return samples;
}

} // namespace velk::host
