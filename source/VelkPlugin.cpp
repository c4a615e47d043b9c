#include "VelkPlugin.h"

#include "VelkEditor.h"

#include "engine/Presets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// The root tag of the state tree and of every saved blob.
const char* const kStateType = "AshenVelk";
} // namespace

// ---------------------------------------------------------------- layout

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
            [&row] (float value, int) { return juce::String (velk::valueToText (row, value)); });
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
    else if (status == 0xE0)
        engine.pitchBend = (float) (((d2 << 7) | d1) - 8192) / 8192.0f;
    else if (status == 0xB0)
        engine.controller (d1, d2);
}

void VelkProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    keyboardState.processNextMidiBuffer (midi, 0, n, true);

    // A host may hand a parameter any float, and the parameter layer passes a NaN
    // through where it clamps everything else: a value that is not a finite number
    // leaves the engine's previous one in place.
    for (int i = 0; i < velk::kNumParams; ++i)
    {
        const float v = rawParams[(size_t) i]->load();
        if (std::isfinite (v))
            engine.params[i] = v;
    }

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

    // A VST3 host that changed the program itself is not told the new values by
    // the framework's wrapper; this makes it read them again.
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));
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

// A processing instruction followed by text inside an element sends the framework's
// parser into an endless loop (it skips the instruction, finds text, steps back to
// before the instruction and starts again). A state has one instruction only, the
// XML declaration at its start.
bool hasInnerInstruction (const juce::String& document)
{
    const juce::String text = document.trimStart();
    return text.indexOf (text.startsWith ("<?") ? 2 : 0, "<?") >= 0;
}

// The framework's number reader overflows a signed int on an exponent of ten or
// more digits. Such a number lies far beyond every parameter's range: a value with
// an exponent of more than six significant digits counts as no finite number.
bool hasRunawayExponent (const juce::String& text)
{
    for (auto t = text.getCharPointer(); ! t.isEmpty(); ++t)
    {
        if (*t != 'e' && *t != 'E')
            continue;
        auto u = t + 1;
        if (*u == '+' || *u == '-')
            ++u;
        while (*u == '0')
            ++u;
        int digits = 0;
        for (; u.isDigit(); ++u)
            ++digits;
        if (digits > 6)
            return true;
    }
    return false;
}

// "program" read as the framework reads an integer (decimal digits after an
// optional minus, wrapping modulo 2^32), but without the overflow its reader has
// when it negates -2^31.
int readProgram (const juce::String& text)
{
    auto t = text.getCharPointer().findEndOfWhitespace();
    const bool negative = *t == '-';
    if (negative)
        ++t;
    std::uint32_t v = 0;
    for (; t.isDigit(); ++t)
        v = v * 10u + (std::uint32_t) (*t - '0');
    return (int) (negative ? 0u - v : v);
}

// XML allows each attribute once per element. The framework's reader keeps every
// copy; its value tree reads the first and its writer keeps the last, so a restored
// state would not survive its own save.
bool hasRepeatedAttribute (const juce::XmlElement& root)
{
    std::vector<const juce::XmlElement*> pending { &root };
    std::vector<juce::String> names;
    while (! pending.empty())
    {
        const juce::XmlElement* e = pending.back();
        pending.pop_back();
        names.clear();
        for (int i = 0; i < e->getNumAttributes(); ++i)
            names.push_back (e->getAttributeName (i));
        std::sort (names.begin(), names.end());
        if (std::adjacent_find (names.begin(), names.end()) != names.end())
            return true;
        for (auto* child : e->getChildIterator())
            pending.push_back (child);
    }
    return false;
}

// The framework's binary XML reader, with the same checks (more than 8 bytes,
// magic, length read as signed and positive, at most the bytes present), except
// that the text is copied with a zero pad first: the UTF-8 decoder reads up to
// three bytes past a multi-byte sequence cut off at the end of a truncated blob.
// The framework's XML parser recurses once per nesting level, so a crafted blob
// could exhaust the stack: documents nested deeper than kMaxStateNesting are
// refused, and so are documents with a document type declaration, whose entities
// the parser expands into elements that the nesting count cannot see, documents
// with a processing instruction after the declaration, and documents that repeat
// an attribute, which XML does not allow.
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

    // The framework's string keeps the bytes as they are, and its character steps
    // trust every lead byte: text that is not valid UTF-8 would let the parser read
    // past the end of the string. Such text is no well-formed XML either.
    if (! juce::CharPointer_UTF8::isValidString (text.get(), textBytes))
        return {};
    const juce::String document = juce::String::fromUTF8 (text.get(), textBytes);
    if (document.contains ("<!DOCTYPE") || hasInnerInstruction (document) ||
        xmlNestingDepth (document.getCharPointer()) > kMaxStateNesting)
        return {};
    auto xml = juce::parseXML (document);
    if (xml == nullptr || hasRepeatedAttribute (*xml))
        return {};
    return xml;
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
            // A NaN handed in by a host is saved as no value, which restores the default.
            const float v = raw->load();
            const juce::var* saved = child.getPropertyPointer (kValueAttribute);
            if (! std::isfinite (v))
                child.removeProperty (kValueAttribute, nullptr);
            else if (saved == nullptr || (float) *saved != v)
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

namespace
{
// Sets the parameter to the normalised value, among a few float steps around the
// target's own, that leaves the live value nearest to the target. The live value
// is what the framework's state object derives from the parameter: the plain value
// of the normalised form of the parameter's own plain value.
void moveToNearest (juce::RangedAudioParameter& param, float current, float target)
{
    if (current == target)
        return;
    const auto live = [&param] (float normalised)
    { return param.convertFrom0to1 (param.convertTo0to1 (param.convertFrom0to1 (normalised))); };
    const float start = param.convertTo0to1 (target);
    float best = -1.0f, bestError = std::abs (current - target);
    float up = start, down = start;
    for (int step = 0; step <= 32; ++step)
    {
        for (const float candidate : { up, down })
        {
            const float error = std::abs (live (candidate) - target);
            if (candidate >= 0.0f && candidate <= 1.0f && error < bestError)
            {
                best = candidate;
                bestError = error;
            }
        }
        up = std::nextafter (up, 2.0f);
        down = std::nextafter (down, -1.0f);
    }
    if (best >= 0.0f)
        param.setValueNotifyingHost (best);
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
            const double value = v->isString() && hasRunawayExponent (v->toString())
                                     ? std::numeric_limits<double>::quiet_NaN()
                                     : (double) *v;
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

    // The values the document gives each parameter, read before the framework's
    // state object writes its own back into the tree: the last "PARAM" child's,
    // or the default where that child has no value.
    std::array<float, velk::kNumParams> targets {};
    for (int i = 0; i < velk::kNumParams; ++i)
    {
        const char* id = velk::paramTable()[i].id;
        targets[(size_t) i] = velk::paramTable()[i].defaultValue;
        for (const auto& child : state)
            if (child.hasType (kParamType) && child.getProperty (kIdAttribute).toString() == id)
            {
                const juce::var* v = child.getPropertyPointer (kValueAttribute);
                targets[(size_t) i] = v != nullptr ? (float) (double) *v : velk::paramTable()[i].defaultValue;
            }
    }

    currentProgram.store (readProgram (xml->getStringAttribute (kProgramAttribute.toString())));
    apvts.replaceState (state);

    // Every parameter has its "PARAM" child now, so no new child moves these indices.
    for (const auto& [index, child] : standAside)
        apvts.state.addChild (child, index, nullptr);

    // A restored value reaches its parameter through the normalised form, and a
    // skewed range does not map every float back onto itself: 37 ms restored as
    // 37.0000153 ms, and that value, saved and restored, as 37.0000305 ms. Each
    // parameter moves to the normalised value that leaves its live value nearest to
    // the document's, so a value saved from a parameter restores exactly.
    for (int i = 0; i < velk::kNumParams; ++i)
    {
        const char* id = velk::paramTable()[i].id;
        if (auto* param = dynamic_cast<juce::RangedAudioParameter*> (apvts.getParameter (id)))
            moveToNearest (*param, apvts.getRawParameterValue (id)->load(), targets[(size_t) i]);
    }
}

bool isDecodableStateText (const juce::String& text)
{
    if (text.isEmpty())
        return true;
    const int dot = text.indexOfChar ('.');
    if (dot < 1 || dot > 8 || ! text.substring (0, dot).containsOnly ("0123456789"))
        return false;
    const int bytes = text.substring (0, dot).getIntValue();
    return bytes >= 1 && bytes <= (16 << 20);
}

// ---------------------------------------------------------------- buses

bool VelkProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new VelkProcessor(); }
