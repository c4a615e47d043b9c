#include "VelkPlugin.h"

#include "VelkEditor.h"

#include "engine/Presets.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// The root tag of the state tree and of every saved blob.
const char* const kStateType = "AshenVelk";
} // namespace

// ---------------------------------------------------------------- layout

juce::String valueToText (const velk::ParamInfo& row, float v)
{
    const juce::String unit (row.unit);
    const auto sign = [v] { return v > 0.0f ? juce::String ("+") : juce::String(); };
    const auto nearest = [] (float x) { return juce::String (juce::roundToInt (x)); };

    if (unit == "%" && row.minValue < 0.0f)
        return sign() + nearest (100.0f * v) + " %";
    if (unit == "%")
        return nearest (100.0f * v) + " %";
    if (unit == "s")
        return v < 1.0f ? nearest (1000.0f * v) + " ms" : juce::String (v, 2) + " s";
    if (unit == "ms")
        return nearest (v) + " ms";
    if (unit == "Hz")
    {
        if (v >= 1000.0f)
            return juce::String (v / 1000.0f, 2) + " kHz";
        if (v < 10.0f)
            return juce::String (v, 2) + " Hz";
        return nearest (v) + " Hz";
    }
    if (unit == "dB")
        return sign() + juce::String (v, 1) + " dB";
    if (unit == "st")
        return sign() + nearest (v) + " st";
    if (unit == "ct")
        return sign() + nearest (v) + " ct";
    return juce::String (v, 2);
}

juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    const velk::ParamInfo* table = velk::paramTable();

    for (int i = 0; i < velk::kNumParams; ++i)
    {
        const velk::ParamInfo& row = table[i];
        const juce::ParameterID id { row.id, 1 };
        const juce::String displayName = juce::String (row.section) + " " + row.name;

        if (row.choices != nullptr)
        {
            const auto choices = juce::StringArray::fromTokens (row.choices, "|", "");
            layout.add (std::make_unique<juce::AudioParameterChoice> (id, displayName, choices,
                                                                      (int) row.defaultValue));
            continue;
        }

        juce::NormalisableRange<float> range (row.minValue, row.maxValue, std::strcmp (row.unit, "st") == 0 ? 1.0f : 0.0f);
        if (row.skewCentre > 0.0f)
            range.setSkewForCentre (row.skewCentre);

        auto attributes = juce::AudioParameterFloatAttributes().withStringFromValueFunction (
            [&row] (float value, int) { return valueToText (row, value); });
        layout.add (std::make_unique<juce::AudioParameterFloat> (id, displayName, range, row.defaultValue, attributes));
    }
    return layout;
}

// ---------------------------------------------------------------- processor

VelkProcessor::VelkProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, kStateType, makeLayout())
{
    for (int i = 0; i < velk::kNumParams; ++i)
        rawParams[(size_t) i] = apvts.getRawParameterValue (velk::paramTable()[i].id);
}

VelkProcessor::~VelkProcessor() = default;

const juce::String VelkProcessor::getName() const { return "Ashen Velk"; }

void VelkProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const int maxBlock = juce::jmax (64, samplesPerBlock);
    engine.prepare (sampleRate, samplesPerBlock);
    renderLeft.clearQuick();
    renderRight.clearQuick();
    renderLeft.insertMultiple (0, 0.0f, maxBlock);
    renderRight.insertMultiple (0, 0.0f, maxBlock);
    keyboardState.reset();
}

void VelkProcessor::releaseResources() {}

// Reads the event's bytes where they lie: a juce::MidiMessage copy of a message
// longer than eight bytes (system exclusive) would come from the heap.
void VelkProcessor::handleMidi (const juce::uint8* data, int size) noexcept
{
    if (data == nullptr || size < 1)
        return;
    const int status = data[0] & 0xF0;
    const int d1 = size > 1 ? data[1] & 0x7F : 0;
    const int d2 = size > 2 ? data[2] & 0x7F : 0;
    if (data[0] >= 0xF0) // system messages carry no channel voice data
        return;

    if (status == 0x90 && d2 > 0)
        engine.noteOn (d1, (float) d2 / 127.0f);
    else if (status == 0x80 || status == 0x90)
        engine.noteOff (d1);
    else if (status == 0xB0 && d1 == 64 && d2 >= 64)
        engine.sustainDown = true;
    else if (status == 0xE0)
        engine.pitchBend = (float) (((d2 << 7) | d1) - 8192) / 8192.0f;
    else if (status == 0xB0 && d1 == 64)
        engine.sustainOff();
    else if (status == 0xB0 && d1 == 1)
        engine.modWheel = (float) d2 / 127.0f;
    else if (status == 0xB0 && d1 == 123)
        engine.allNotesOff (false);
    else if (status == 0xB0 && d1 == 120)
        engine.allNotesOff (true);
}

void VelkProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    keyboardState.processNextMidiBuffer (midi, 0, n, true);

    for (int i = 0; i < velk::kNumParams; ++i)
        engine.params[i] = rawParams[(size_t) i]->load();

    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            if (const auto bpm = position->getBpm())
                if (*bpm > 20.0 && *bpm < 400.0)
                    engine.bpm = (float) *bpm;

    if (renderLeft.size() < n)
    {
        // Only when a host sends a block longer than it announced in prepare.
        renderLeft.insertMultiple (renderLeft.size(), 0.0f, n - renderLeft.size());
        renderRight.insertMultiple (renderRight.size(), 0.0f, n - renderRight.size());
    }

    float* left = renderLeft.getRawDataPointer();
    float* right = renderRight.getRawDataPointer();
    int done = 0;
    for (const auto metadata : midi)
    {
        const int pos = juce::jlimit (0, n, metadata.samplePosition);
        if (pos > done)
        {
            engine.process (left + done, right + done, pos - done);
            done = pos;
        }
        handleMidi (metadata.data, metadata.numBytes);
    }
    if (done < n)
        engine.process (left + done, right + done, n - done);

    buffer.clear();
    if (buffer.getNumChannels() >= 2)
    {
        buffer.copyFrom (0, 0, left, n);
        buffer.copyFrom (1, 0, right, n);
    }
    else if (buffer.getNumChannels() == 1)
    {
        buffer.copyFrom (0, 0, left, n, 0.5f);
        buffer.addFrom (0, 0, right, n, 0.5f);
    }

    outputLevel.store (engine.outputPeak);
}

double VelkProcessor::getTailLengthSeconds() const { return 12.0; }
bool VelkProcessor::acceptsMidi() const { return true; }
bool VelkProcessor::producesMidi() const { return false; }
bool VelkProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* VelkProcessor::createEditor() { return new VelkEditor (*this); }
bool VelkProcessor::hasEditor() const { return true; }

// ---------------------------------------------------------------- programs

int VelkProcessor::getNumPrograms() { return (int) velk::presets().size(); }

int VelkProcessor::getCurrentProgram() { return currentProgram.load(); }

void VelkProcessor::setCurrentProgram (int index)
{
    // Compared unsigned so that negative indices are refused as well.
    if ((unsigned) index >= (unsigned) getNumPrograms())
        return;

    currentProgram.store (index);

    // Every parameter is set, named by the preset or not, so a preset sounds the
    // same whatever was set before. The host-notifying path keeps hosts and the
    // editor's controls in step; the engine picks the values up at its next block.
    const velk::Preset& preset = velk::presets()[(size_t) index];
    const velk::ParamInfo* table = velk::paramTable();
    for (int i = 0; i < velk::kNumParams; ++i)
    {
        float v = table[i].defaultValue;
        for (const velk::PresetValue& entry : preset.values)
            if (std::strcmp (entry.id, table[i].id) == 0)
                v = entry.value;

        if (auto* p = apvts.getParameter (table[i].id))
            p->setValueNotifyingHost (p->convertTo0to1 (v));
    }
}

const juce::String VelkProcessor::getProgramName (int index)
{
    if ((unsigned) index >= (unsigned) getNumPrograms())
        return {};
    return juce::String::fromUTF8 (velk::presets()[(size_t) index].name);
}

// Factory preset names are fixed.
void VelkProcessor::changeProgramName (int, const juce::String&) {}

// ---------------------------------------------------------------- state

namespace
{
const juce::Identifier kParamType ("PARAM");
const juce::Identifier kIdAttribute ("id");
const juce::Identifier kValueAttribute ("value");
const juce::Identifier kProgramAttribute ("program");

// The deepest element nesting of the document element, counted as the framework's
// XML reader walks the text: comments and processing instructions are skipped
// wherever they stand, quoted attribute values are skipped inside a tag, CDATA is
// text, and the count stops where the document element ends. Anything the reader
// would fail on counts as an opening, so the count never falls below the depth the
// reader reaches.
int xmlNestingDepth (juce::CharPointer_UTF8 t)
{
    const auto skipPast = [&t] (const char* end, int length)
    {
        const int i = t.indexOf (juce::CharPointer_ASCII (end));
        if (i < 0)
            t = t.findTerminatingNull();
        else
            t += i + length;
    };
    const auto startsWith = [&t] (const char* s, int length)
    { return t.compareUpTo (juce::CharPointer_ASCII (s), length) == 0; };

    int depth = 0, deepest = 0;
    while (! t.isEmpty())
    {
        if (*t != '<')
        {
            ++t;
            continue;
        }
        if (startsWith ("<!--", 4))
        {
            t += 4;
            skipPast ("-->", 3);
            continue;
        }
        if (t[1] == '?')
        {
            t += 2;
            skipPast ("?>", 2);
            continue;
        }
        if (startsWith ("<![CDATA[", 9))
        {
            t += 9;
            skipPast ("]]>", 3);
            continue;
        }
        if (t[1] == '/')
        {
            depth = std::max (0, depth - 1);
            skipPast (">", 1);
            if (depth == 0 && deepest > 0)
                break;
            continue;
        }

        deepest = std::max (deepest, ++depth);
        ++t;
        while (! t.isEmpty())
        {
            const juce::juce_wchar c = *t;
            if (c == '"' || c == '\'')
            {
                ++t;
                while (! t.isEmpty() && *t != c)
                    ++t;
                if (! t.isEmpty())
                    ++t;
            }
            else if (startsWith ("<!--", 4))
            {
                t += 4;
                skipPast ("-->", 3);
            }
            else if (c == '<' && t[1] == '?')
            {
                t += 2;
                skipPast ("?>", 2);
            }
            else if (c == '/' && t[1] == '>')
            {
                t += 2;
                --depth;
                break;
            }
            else if (c == '>')
            {
                ++t;
                break;
            }
            else
            {
                ++t;
            }
        }
        if (depth == 0)
            break;
    }
    return deepest;
}

// A saved state is two levels deep; foreign content may add a few more.
constexpr int kMaxStateNesting = 64;

// The framework's binary XML reader, with the same checks (more than 8 bytes,
// magic, length read as signed and positive, at most the bytes present), except
// that the text is copied with a zero pad first: the UTF-8 decoder reads up to
// three bytes past a multi-byte sequence cut off at the end of a truncated blob.
// The framework's XML parser recurses once per nesting level and expands the
// entities of a document type declaration recursively, its own references
// included, so a crafted blob could exhaust the stack: documents with a document
// type declaration or nested deeper than kMaxStateNesting are refused.
std::unique_ptr<juce::XmlElement> readXmlBlob (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356;
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return {};

    const int textBytes = juce::jmin (length, sizeInBytes - 8);
    juce::HeapBlock<char> text ((size_t) textBytes + 4, true);
    std::memcpy (text.get(), juce::addBytesToPointer (data, 8), (size_t) textBytes);
    const juce::String document = juce::String::fromUTF8 (text.get(), textBytes);
    if (document.contains ("<!DOCTYPE") || xmlNestingDepth (document.getCharPointer()) > kMaxStateNesting)
        return {};
    return juce::parseXML (document);
}
} // namespace

void VelkProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree state = apvts.copyState();

    // copyState writes only the values the framework has marked as changed. After a
    // restore that clamped a value to where the parameter already was, or dropped a
    // non-finite one while the parameter sat at its default, the tree would still
    // hold the unclamped value or none at all.
    for (auto child : state)
    {
        if (! child.hasType (kParamType))
            continue;
        if (auto* raw = apvts.getRawParameterValue (child.getProperty (kIdAttribute).toString()))
        {
            const float v = raw->load();
            const juce::var* saved = child.getPropertyPointer (kValueAttribute);
            if (saved == nullptr || (float) *saved != v)
                child.setProperty (kValueAttribute, v, nullptr);
        }
    }

    state.setProperty (kProgramAttribute, currentProgram.load(), nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

namespace
{
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    auto xml = readXmlBlob (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (kStateType))
        return {};
    return xml;
}
} // namespace

bool VelkProcessor::isStateBlob (const void* data, int sizeInBytes)
{
    return readStateXml (data, sizeInBytes) != nullptr;
}

void VelkProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = readStateXml (data, sizeInBytes);
    if (xml == nullptr)
        return;

    juce::ValueTree state = juce::ValueTree::fromXml (*xml);
    if (! state.isValid())
        return;

    // The parameters clamp a restored value to their range, but a NaN passes the
    // clamp and would poison the DSP: a value that is not a finite number restores
    // the parameter's default, as a missing value does. A finite value beyond the
    // range is clamped here, before the framework narrows it to float, which a
    // number beyond the float range does not survive. Children of unknown ids are
    // kept as they are.
    for (auto child : state)
    {
        if (! child.hasType (kParamType))
            continue;
        const auto* param = dynamic_cast<juce::RangedAudioParameter*> (
            apvts.getParameter (child.getProperty (kIdAttribute).toString()));
        if (param == nullptr)
            continue;
        if (const juce::var* v = child.getPropertyPointer (kValueAttribute))
        {
            const double value = (double) *v;
            const auto& range = param->getNormalisableRange();
            if (! std::isfinite (value))
                child.removeProperty (kValueAttribute, nullptr);
            else if (value < (double) range.start || value > (double) range.end)
                child.setProperty (kValueAttribute, juce::jlimit ((double) range.start, (double) range.end, value),
                                   nullptr);
        }
    }

    // The framework's state object takes a parameter's value from any child that
    // carries the parameter's id, whatever its type. Other content is to be kept
    // without effect, so children that are not "PARAM" but carry a parameter's id
    // stand aside while the new state is taken and return to their places after.
    std::vector<std::pair<int, juce::ValueTree>> standAside;
    for (int i = 0; i < state.getNumChildren(); ++i)
    {
        const juce::ValueTree child = state.getChild (i);
        if (! child.hasType (kParamType) && apvts.getParameter (child.getProperty (kIdAttribute).toString()) != nullptr)
            standAside.emplace_back (i, child);
    }
    for (auto it = standAside.rbegin(); it != standAside.rend(); ++it)
        state.removeChild (it->first, nullptr);

    // A parameter the document does not mention keeps its current value. Left to
    // itself the framework would give it a new child without a value, and with it
    // the default; the new children go in id order, as in a fresh state.
    std::vector<const char*> unmentioned;
    for (int i = 0; i < velk::kNumParams; ++i)
    {
        const char* id = velk::paramTable()[i].id;
        bool mentioned = false;
        for (const auto& child : state)
            mentioned = mentioned || (child.hasType (kParamType) && child.getProperty (kIdAttribute).toString() == id);
        if (! mentioned)
            unmentioned.push_back (id);
    }
    std::sort (unmentioned.begin(), unmentioned.end(),
               [] (const char* a, const char* b) { return std::strcmp (a, b) < 0; });
    for (const char* id : unmentioned)
    {
        juce::ValueTree child (kParamType);
        child.setProperty (kIdAttribute, juce::String (id), nullptr);
        child.setProperty (kValueAttribute, apvts.getRawParameterValue (id)->load(), nullptr);
        state.appendChild (child, nullptr);
    }

    currentProgram.store (xml->getIntAttribute (kProgramAttribute.toString(), 0));
    apvts.replaceState (state);

    // Every parameter has its "PARAM" child now, so no new child moves these indices.
    for (const auto& [index, child] : standAside)
        apvts.state.addChild (child, index, nullptr);
}

// ---------------------------------------------------------------- buses

bool VelkProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new VelkProcessor(); }
