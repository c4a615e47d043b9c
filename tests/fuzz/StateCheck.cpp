#include "tests/fuzz/StateCheck.h"

#include "engine/Params.h"
#include "engine/Presets.h"
#include "plugin/StateReader.h"
#include "tests/support/PluginTestSupport.h"

#include <pthread.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

namespace velk::fuzz
{
namespace
{
using Values = std::array<float, kNumParams>;
using test::makeBlob;
using test::newProcessor;

Values valuesOf (VelkProcessor& p)
{
    Values v{};
    for (int i = 0; i < kNumParams; ++i)
        v[(size_t) i] = p.apvts.getRawParameterValue (paramTable()[i].id)->load();
    return v;
}

// A processor far from its defaults: program 11 with every parameter moved.
std::unique_ptr<VelkProcessor> editedProcessor()
{
    auto p = newProcessor();
    p->setCurrentProgram (11);
    const auto& params = p->getParameters();
    for (int i = 0; i < kNumParams; ++i)
        params[i]->setValueNotifyingHost (std::fmod (0.137f + 0.618034f * (float) i, 1.0f));
    return p;
}

// The framework's parser recurses once per nesting level; a state document may be
// nested arbitrarily deep, so the reference parse runs on a thread with a large stack.
std::unique_ptr<juce::XmlElement> parseWithLargeStack (const juce::String& text)
{
    // A document with few elements cannot nest deeply: no thread needed.
    int opens = 0;
    for (auto c = text.getCharPointer(); ! c.isEmpty() && opens <= 256; ++c)
        opens += *c == '<' ? 1 : 0;
    if (opens <= 256)
        return juce::parseXML (text);

    struct Job
    {
        const juce::String* text;
        std::unique_ptr<juce::XmlElement> result;
    } job{&text, nullptr};

    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    pthread_attr_setstacksize (&attributes, (size_t) 512 << 20);
    pthread_t thread;
    const auto body = [] (void* arg) -> void*
    {
        auto* j = static_cast<Job*> (arg);
        j->result = juce::parseXML (*j->text);
        return nullptr;
    };
    if (pthread_create (&thread, &attributes, body, &job) == 0)
        pthread_join (thread, nullptr);
    pthread_attr_destroy (&attributes);
    return std::move (job.result);
}

// Element levels, the root counting as 1; text is no level. Iterative, any depth.
int nestingDepth (const juce::XmlElement& root)
{
    std::vector<std::pair<const juce::XmlElement*, int>> stack{{&root, 1}};
    int deepest = 0;
    while (! stack.empty())
    {
        const auto [e, depth] = stack.back();
        stack.pop_back();
        deepest = std::max (deepest, depth);
        for (auto* child : e->getChildIterator())
            if (! child->isTextElement())
                stack.push_back ({child, depth + 1});
    }
    return deepest;
}

// The processor's reading of a "value": a number whose exponent has more than six
// significant digits is no finite number (the framework's reader would overflow).
double valueOf (const juce::String& text)
{
    const std::string s = text.toStdString();
    for (size_t e = s.find_first_of ("eE"); e != std::string::npos; e = s.find_first_of ("eE", e + 1))
    {
        size_t k = e + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-'))
            ++k;
        while (k < s.size() && s[k] == '0')
            ++k;
        size_t digits = 0;
        while (k + digits < s.size() && s[k + digits] >= '0' && s[k + digits] <= '9')
            ++digits;
        if (digits > 6)
            return std::numeric_limits<double>::quiet_NaN();
    }
    return text.getDoubleValue();
}

// The framework's reading of an integer, digits after an optional minus, modulo 2^32.
int programOf (const juce::String& text)
{
    const std::string s = text.trimStart().toStdString();
    const bool negative = ! s.empty() && s[0] == '-';
    std::uint32_t v = 0;
    for (size_t i = negative ? 1 : 0; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        v = v * 10u + (std::uint32_t) (s[i] - '0');
    return (int) (negative ? 0u - v : v);
}

// True when some element names an attribute twice.
bool repeatsAnAttribute (const juce::XmlElement& root)
{
    std::vector<const juce::XmlElement*> stack{&root};
    while (! stack.empty())
    {
        const juce::XmlElement* e = stack.back();
        stack.pop_back();
        juce::StringArray seen;
        for (int i = 0; i < e->getNumAttributes(); ++i)
            if (! seen.addIfNotAlreadyThere (e->getAttributeName (i)))
                return true;
        for (auto* child : e->getChildIterator())
            stack.push_back (child);
    }
    return false;
}

// The document a blob carries, or nullptr when the blob is to be refused. Only
// asked about a blob the processor accepted, so the processor's parser has read it.
std::unique_ptr<juce::XmlElement> acceptableDocument (const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    if (data == nullptr || size <= 8 || std::memcmp (bytes, "VC2!", 4) != 0)
        return nullptr;
    const std::int32_t length = (std::int32_t) ((std::uint32_t) bytes[4] | ((std::uint32_t) bytes[5] << 8) |
                                                ((std::uint32_t) bytes[6] << 16) | ((std::uint32_t) bytes[7] << 24));
    if (length <= 0)
        return nullptr;

    // A few zero bytes after the text: a multi-byte character cut off at its end
    // must not make the reader run past it.
    const std::size_t textBytes = std::min ((std::size_t) length, size - 8);
    std::vector<char> text (textBytes + 4, 0);
    std::memcpy (text.data(), bytes + 8, textBytes);
    // well-formed UTF-8 up to the first zero byte: each character in its shortest
    // form, no surrogates, nothing above U+10FFFF
    for (std::size_t i = 0; i < textBytes && text[i] != 0;)
    {
        const auto lead = (unsigned char) text[i];
        const std::size_t bytesOfChar = lead < 0x80         ? 1
                                        : (lead >> 5) == 6  ? 2
                                        : (lead >> 4) == 14 ? 3
                                        : (lead >> 3) == 30 ? 4
                                                            : 0;
        if (bytesOfChar == 0 || i + bytesOfChar > textBytes)
            return nullptr;
        std::uint32_t code = bytesOfChar == 1 ? lead : lead & (0x7Fu >> bytesOfChar);
        for (std::size_t k = 1; k < bytesOfChar; ++k)
        {
            const auto c = (unsigned char) text[i + k];
            if ((c >> 6) != 2)
                return nullptr;
            code = (code << 6) | (c & 0x3Fu);
        }
        const std::size_t shortest = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        if (shortest != bytesOfChar || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return nullptr;
        i += bytesOfChar;
    }
    const juce::String document = juce::String::fromUTF8 (text.data(), (int) textBytes);

    if (document.contains ("<!DOCTYPE"))
        return nullptr;
    // every reference is one of the five named ones (any letter case), "&#" with 1 to
    // 12 decimal digits and ";", or "&#x" with up to 8 hex digits and ";"
    const std::string utf8 = document.toStdString();
    for (std::size_t at = utf8.find ('&'); at != std::string::npos; at = utf8.find ('&', at + 1))
    {
        std::string rest = utf8.substr (at + 1, 16);
        std::string lower;
        for (char c : rest)
            lower += (char) std::tolower ((unsigned char) c);
        bool regular = false;
        for (const char* name : {"amp;", "quot;", "apos;", "lt;", "gt;"})
            regular = regular || lower.rfind (name, 0) == 0;
        if (! regular && ! lower.empty() && lower[0] == '#')
        {
            const bool hex = lower.size() > 1 && lower[1] == 'x';
            std::size_t i = hex ? 2 : 1, digits = 0;
            while (i < lower.size() &&
                   (hex ? std::isxdigit ((unsigned char) lower[i]) : std::isdigit ((unsigned char) lower[i])))
                ++i, ++digits;
            regular = i < lower.size() && lower[i] == ';' && (hex ? digits <= 8 : (digits >= 1 && digits <= 12));
        }
        if (! regular)
            return nullptr;
    }
    // the one processing instruction allowed is the declaration at the start
    const juce::String trimmed = document.trimStart();
    if (trimmed.indexOf (trimmed.startsWith ("<?") ? 2 : 0, "<?") >= 0)
        return nullptr;
    auto xml = parseWithLargeStack (document);
    if (xml == nullptr || nestingDepth (*xml) > kMaxStateNesting || repeatsAnAttribute (*xml) ||
        ! xml->getTagName().equalsIgnoreCase ("AshenVelk"))
        return nullptr;
    return xml;
}

std::string describe (const char* what, int index, float have, float want)
{
    std::ostringstream s;
    s.precision (9);
    s << what << ": " << (index >= 0 ? paramTable()[index].id : "") << " is " << have << ", expected " << want;
    return s.str();
}
// Accepted: the program as written, each named parameter as its last "PARAM" child
// says, every other parameter as it was.
std::string checkAccepted (const juce::XmlElement& doc, const Values& before, const Values& after, int programAfter)
{
    const ParamInfo* table = paramTable();
    const int program = programOf (doc.getStringAttribute ("program"));
    if (programAfter != program)
        return describe ("the program of an accepted blob", -1, (float) programAfter, (float) program);

    for (int i = 0; i < kNumParams; ++i)
    {
        const ParamInfo& row = table[i];
        // Element names are compared exactly, as the state tree compares its types
        // (the framework's tag-name search would ignore letter case).
        const juce::XmlElement* named = nullptr;
        for (auto* child : doc.getChildIterator())
            if (child->getTagName() == "PARAM" && child->getStringAttribute ("id") == row.id)
                named = child;

        const float have = after[(size_t) i];
        if (named == nullptr)
        {
            if (have != before[(size_t) i])
                return describe ("an accepted blob changed a parameter it does not name", i, have, before[(size_t) i]);
            continue;
        }

        const double written = named->hasAttribute ("value") ? valueOf (named->getStringAttribute ("value"))
                                                             : std::numeric_limits<double>::quiet_NaN();
        const double want = std::isfinite (written) ? std::clamp (written, (double) row.minValue, (double) row.maxValue)
                                                    : (double) row.defaultValue;
        // Choices and semitones move in whole steps; the rest pass through the normalised form.
        const bool stepped = row.choices != nullptr || std::strcmp (row.unit, "st") == 0;
        const double tolerance = stepped ? 0.5 + 1.0e-6 : 1.0e-4 * (row.maxValue - row.minValue);
        if (! (std::abs ((double) have - want) <= tolerance))
            return describe ("a named parameter", i, have, (float) want);
    }
    return {};
}

// Two processors serve every check, so that a check costs a restore or three and
// not the making of processors: one is brought back to the edited state before
// each blob, the other receives what the first saves. Never destroyed: at exit the
// framework's own statics may already be gone.
struct Processors
{
    VelkProcessor& edited;
    VelkProcessor& fresh;
    juce::MemoryBlock editedState;
};

Processors& processors()
{
    static Processors* shared = []
    {
        auto* edited = editedProcessor().release();
        auto* fresh = newProcessor().release();
        auto* made = new Processors{*edited, *fresh, {}};
        edited->getStateInformation (made->editedState);
        return made;
    }();
    return *shared;
}

} // namespace

std::string checkStateRestore (const void* data, std::size_t size)
{
    const ParamInfo* table = paramTable();
    auto& shared = processors();
    auto* p = &shared.edited;
    p->setStateInformation (shared.editedState.getData(), (int) shared.editedState.getSize());
    const Values before = valuesOf (*p);
    const int programBefore = p->currentProgram.load();

    p->setStateInformation (data, (int) std::min (size, (std::size_t) INT32_MAX));
    const Values after = valuesOf (*p);
    const int programAfter = p->currentProgram.load();

    for (int i = 0; i < kNumParams; ++i)
        if (! (after[(size_t) i] >= table[i].minValue && after[(size_t) i] <= table[i].maxValue))
            return describe ("value outside its range", i, after[(size_t) i], table[i].minValue);

    // A processor that changed something has accepted the blob, and then it must
    // be one to accept, and every change must be the one the document asks for. A
    // blob that changed nothing may have been refused: the processor screens more
    // strictly than the framework's parser, which stops quietly at some faults.
    if (after != before || programAfter != programBefore)
    {
        const auto xml = acceptableDocument (data, size);
        if (xml == nullptr)
            return programAfter != programBefore ? "a blob to be refused changed the program"
                                                 : "a blob to be refused changed parameters";
        if (const std::string fault = checkAccepted (*xml, before, after, programAfter); ! fault.empty())
            return fault;
    }

    // Saving right after gives a blob that restores to the same values, index and bytes.
    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    auto* q = &shared.fresh;
    q->setStateInformation (saved.getData(), (int) saved.getSize());
    if (q->currentProgram.load() != programAfter)
        return describe ("the program after saving and restoring", -1, (float) q->currentProgram.load(),
                         (float) programAfter);
    const Values again = valuesOf (*q);
    for (int i = 0; i < kNumParams; ++i)
        if (again[(size_t) i] != after[(size_t) i])
            return describe ("a parameter after saving and restoring", i, again[(size_t) i], after[(size_t) i]);
    juce::MemoryBlock savedAgain;
    q->getStateInformation (savedAgain);
    if (savedAgain != saved)
        return "saving the restored state gave other bytes: " + savedAgain.toString().toStdString() + " instead of " +
               saved.toString().toStdString();
    return {};
}

std::string checkStateReading (const void* data, std::size_t size, bool restore)
{
    const int length = (int) std::min (size, (std::size_t) INT32_MAX);
    const auto document = plugin::readStateXml (data, length);
    if (plugin::isStateBlob (data, length) != (document != nullptr))
        return "isStateBlob disagrees with readStateXml";
    if (document == nullptr)
        return {};
    const auto reference = acceptableDocument (data, size);
    if (reference == nullptr)
        return "the reader read a blob to be refused";
    if (! document->isEquivalentTo (reference.get(), false))
        return "the reader read another document than the blob holds";
    return restore ? checkStateRestore (data, size) : std::string();
}

// ---------------------------------------------------------------- seeds

namespace
{
std::vector<char> blobOf (VelkProcessor& p)
{
    juce::MemoryBlock m;
    p.getStateInformation (m);
    const auto* c = static_cast<const char*> (m.getData());
    return {c, c + m.getSize()};
}

} // namespace

std::vector<std::pair<std::string, std::vector<char>>> stateSeeds()
{
    std::vector<std::pair<std::string, std::vector<char>>> seeds;

    // saved by the processor
    seeds.push_back ({"defaults", blobOf (*newProcessor())});
    for (int i = 0; i < (int) presets().size(); ++i)
    {
        auto p = newProcessor();
        p->setCurrentProgram (i);
        seeds.push_back ({"preset-" + std::to_string (i), blobOf (*p)});
    }
    {
        auto p = editedProcessor();
        seeds.push_back ({"edited", blobOf (*p)});
        for (float end : {0.0f, 1.0f})
        {
            for (auto* param : p->getParameters())
                param->setValueNotifyingHost (end);
            seeds.push_back ({end == 0.0f ? "all-minimum" : "all-maximum", blobOf (*p)});
        }
    }

    // foreign
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
    const std::string doc = decl + R"(<AshenVelk program="7"><PARAM id="cutoff" value="777"/></AshenVelk>)";
    const auto withCutoff = [&decl] (const std::string& root, const std::string& attributes, const std::string& cutoff)
    { return decl + "<" + root + attributes + "><PARAM id=\"cutoff\"" + cutoff + "/></" + root + ">"; };
    const std::vector<char> full = makeBlob (doc);
    const std::string multiByte = "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb9";

    seeds.push_back ({"8-bytes", {full.begin(), full.begin() + 8}});
    seeds.push_back ({"length-1-empty", makeBlob ("", 1)});
    seeds.push_back ({"wrong-magic", makeBlob (doc, -1, 0x21324357)});
    seeds.push_back ({"length-0", makeBlob (doc, 0)});
    seeds.push_back ({"length-minus-1", makeBlob (doc, 0xffffffff)});
    seeds.push_back ({"length-minus-2-31", makeBlob (doc, 0x80000000)});
    seeds.push_back ({"length-too-large", makeBlob (doc, 100000)});
    seeds.push_back ({"length-cuts-document", makeBlob (doc, (std::int64_t) doc.size() - 20)});
    seeds.push_back ({"cut-in-multibyte", makeBlob (decl + "<AshenVelk program=\"7\" name=\"" + multiByte.substr (0, 7),
                                                    -1, test::kBlobMagic, false)});
    seeds.push_back (
        {"multibyte-attribute", makeBlob (withCutoff ("AshenVelk", " name=\"" + multiByte + "\"", " value=\"777\""))});
    seeds.push_back ({"not-xml", makeBlob ("Ashen Velk state, not XML at all")});
    seeds.push_back ({"wrong-root", makeBlob (withCutoff ("OtherSynth", " program=\"7\"", " value=\"777\""))});
    seeds.push_back ({"root-lower-case", makeBlob (withCutoff ("ashenvelk", " program=\"7\"", " value=\"777\""))});
    seeds.push_back ({"no-program", makeBlob (withCutoff ("AshenVelk", "", " value=\"777\""))});
    seeds.push_back ({"program-99", makeBlob (withCutoff ("AshenVelk", " program=\"99\"", " value=\"777\""))});
    seeds.push_back (
        {"program-huge", makeBlob (withCutoff ("AshenVelk", " program=\"-99999999999999999999\"", " value=\"7\""))});
    seeds.push_back (
        {"program-minus-2-31", makeBlob (withCutoff ("AshenVelk", " program=\"-2147483648\"", " value=\"7\""))});
    seeds.push_back ({"no-value", makeBlob (withCutoff ("AshenVelk", " program=\"7\"", ""))});
    for (const char* v : {"99999", "-5", "nan", "inf", "-inf", "loud", "1e300", "-1e300", "1e-300", "1e99999999999",
                          "5e-0000000012345678", "0.e05000000447034836"})
        seeds.push_back ({std::string ("value-") + v,
                          makeBlob (withCutoff ("AshenVelk", " program=\"7\"", std::string (" value=\"") + v + "\""))});
    seeds.push_back (
        {"unknown-content", makeBlob (decl + R"(<AshenVelk program="3" origin="elsewhere">)" +
                                      R"(<PARAM id="warmth" value="0.5"/><NOTE text="keep me"/></AshenVelk>)")});
    seeds.push_back ({"other-child-with-parameter-id",
                      makeBlob (decl + R"(<AshenVelk program="3"><PARAM id="cutoff" value="500"/>)" +
                                R"(<NOTE id="cutoff" value="9000"/><NOTE id="reso" value="1"/></AshenVelk>)")});
    seeds.push_back (
        {"duplicate-children", makeBlob (decl + R"(<AshenVelk program="3"><PARAM id="cutoff" value="500"/>)" +
                                         R"(<PARAM id="cutoff" value="nan"/><PARAM id="o1wave" value="4"/>)" +
                                         R"(<PARAM id="o1wave" value="2"/></AshenVelk>)")});
    seeds.push_back ({"entities-and-text",
                      makeBlob (decl + R"(<AshenVelk program="&#x32;">text &amp; &lt;more&gt;<![CDATA[<x/>]]>)" +
                                R"(<!-- a comment --><PARAM id="cut&#111;ff" value="&#49;234"/></AshenVelk>)")});
    seeds.push_back (
        {"document-type", makeBlob (decl + R"(<!DOCTYPE AshenVelk [<!ENTITY v "1234">]>)" +
                                    R"(<AshenVelk program="2"><PARAM id="cutoff" value="&v;"/></AshenVelk>)")});
    std::string nested = decl + "<AshenVelk program=\"4\">";
    for (int i = 0; i < 70; ++i)
        nested += "<a>";
    for (int i = 0; i < 70; ++i)
        nested += "</a>";
    seeds.push_back ({"nested-70", makeBlob (nested + "<PARAM id=\"cutoff\" value=\"321\"/></AshenVelk>")});
    return seeds;
}

} // namespace velk::fuzz
