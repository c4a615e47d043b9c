#include "plugin/StateReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velk::plugin
{
namespace
{
// ---------------------------------------------------------------- nesting

// A position in a document's text with the framework's XML reader's steps over
// markup that holds no elements.
struct XmlCursor
{
    juce::CharPointer_UTF8 t;

    bool startsWith (const char* s) const
    {
        return t.compareUpTo (juce::CharPointer_ASCII (s), (int) std::strlen (s)) == 0;
    }

    // Moves past the next `end`, or to the end of the text when there is none.
    void skipPast (const char* end)
    {
        const int i = t.indexOf (juce::CharPointer_ASCII (end));
        if (i < 0)
            t = t.findTerminatingNull();
        else
            t += i + (int) std::strlen (end);
    }

    // Moves past a comment or a processing instruction that starts here, wherever
    // it stands, even inside a tag; false when neither starts here.
    bool skipCommentOrInstruction()
    {
        if (startsWith ("<!--"))
        {
            t += 4;
            skipPast ("-->");
            return true;
        }
        if (startsWith ("<?"))
        {
            t += 2;
            skipPast ("?>");
            return true;
        }
        return false;
    }

    // Moves past CDATA that starts here, which is text; false when none starts here.
    bool skipCData()
    {
        if (! startsWith ("<![CDATA["))
            return false;
        t += 9;
        skipPast ("]]>");
        return true;
    }

    // The characters the framework's reader takes into tag and attribute names.
    static bool isNameChar (juce::juce_wchar c)
    {
        return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
    }

    void skipName()
    {
        while (! t.isEmpty() && isNameChar (*t))
            ++t;
    }

    // White space, comments and instructions, which the reader skips alike.
    void skipSpace()
    {
        for (;;)
        {
            t = t.findEndOfWhitespace();
            if (! skipCommentOrInstruction())
                return;
        }
    }

    // From the "<" of an opening tag, step by step as the framework's reader takes
    // it: a name, then name="value" pairs, then "/>" or ">". True when the element
    // takes no children: it closes itself, or the reader gives up on the tag (a
    // value without quotes, a stray character) and reads on after it as text; the
    // cursor then stands where the reader goes on.
    bool skipOpeningTag()
    {
        ++t;
        const auto nameStart = t;
        skipName();
        if (t == nameStart)
        {
            t = t.findEndOfWhitespace();
            const auto afterSpace = t;
            skipName();
            if (t == afterSpace)
                return true;
        }
        for (;;)
        {
            skipSpace();
            if (t.isEmpty())
                return true;
            const juce::juce_wchar c = *t;
            if (startsWith ("/>"))
            {
                t += 2;
                return true;
            }
            if (c == '>')
            {
                ++t;
                return false;
            }
            if (! isNameChar (c))
                return true;
            skipName();
            skipSpace();
            if (t.isEmpty() || *t != '=')
            {
                if (! t.isEmpty())
                    ++t; // the reader has taken the character it expected to be "="
                return true;
            }
            ++t;
            skipSpace();
            if (t.isEmpty() || (*t != '"' && *t != '\''))
                return true;
            skipQuoted (*t);
        }
    }

    void skipQuoted (juce::juce_wchar quote)
    {
        ++t;
        while (! t.isEmpty() && *t != quote)
            ++t;
        if (! t.isEmpty())
            ++t;
    }
};

// The deepest element nesting of the document element, counted as the framework's
// XML reader walks the text: comments and processing instructions are skipped
// wherever they stand, quoted attribute values are skipped inside a tag, CDATA is
// text, and the count stops where the document element ends. Anything the reader
// would fail on counts as an opening, so the count never falls below the depth the
// reader reaches.
int xmlNestingDepth (juce::CharPointer_UTF8 text)
{
    XmlCursor cursor{text};
    int depth = 0, deepest = 0;
    while (! cursor.t.isEmpty())
    {
        if (*cursor.t != '<')
        {
            ++cursor.t;
            continue;
        }
        if (cursor.skipCommentOrInstruction() || cursor.skipCData())
            continue;
        if (cursor.startsWith ("</"))
        {
            depth = std::max (0, depth - 1);
            cursor.skipPast (">");
            if (depth == 0 && deepest > 0)
                break; // the document element has ended
            continue;
        }

        deepest = std::max (deepest, ++depth);
        if (cursor.skipOpeningTag())
            --depth;
        if (depth == 0)
            break; // the document element closed itself
    }
    return deepest;
}

// ---------------------------------------------------------------- document checks

// A processing instruction followed by text inside an element sends the framework's
// parser into an endless loop (it skips the instruction, finds text, steps back to
// before the instruction and starts again). A state has one instruction only, the
// XML declaration at its start.
bool hasInnerInstruction (const juce::String& document)
{
    const juce::String text = document.trimStart();
    return text.indexOf (text.startsWith ("<?") ? 2 : 0, "<?") >= 0;
}

// The framework's reader of references steps past the end of the text on some
// malformed ones ("&#x" at the end, a name without ";") and reads on beyond it.
// The states it writes hold only the five named references and numeric ones:
// true when some "&" starts anything else.
bool hasIrregularReference (const juce::String& document)
{
    static const char* const named[] = {"amp;", "quot;", "apos;", "lt;", "gt;"};
    for (int at = document.indexOfChar ('&'); at >= 0; at = document.indexOfChar (at + 1, '&'))
    {
        auto t = document.getCharPointer() + (at + 1);
        bool regular = false;
        for (const char* name : named)
            regular =
                regular || t.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), (int) std::strlen (name)) == 0;
        if (! regular && *t == '#')
        {
            ++t;
            const bool hex = *t == 'x' || *t == 'X';
            if (hex)
                ++t;
            int digits = 0;
            while ((hex ? juce::CharacterFunctions::getHexDigitValue (*t) >= 0 : (*t >= '0' && *t <= '9')) &&
                   digits < 13)
            {
                ++t;
                ++digits;
            }
            regular = *t == ';' && (hex ? digits <= 8 : (digits >= 1 && digits <= 12));
        }
        if (! regular)
            return true;
    }
    return false;
}

// The framework's XML parser recurses once per nesting level, so a crafted blob
// could exhaust the stack: documents nested deeper than kMaxStateNesting are
// refused, and so are documents with a document type declaration, whose entities
// the parser expands into elements that the nesting count cannot see, documents
// with a processing instruction after the declaration, and documents with a
// reference the framework does not write, some of which make the parser read past
// the text.
bool isSafeToParse (const juce::String& document)
{
    return ! document.contains ("<!DOCTYPE") && ! hasInnerInstruction (document) &&
           ! hasIrregularReference (document) && xmlNestingDepth (document.getCharPointer()) <= kMaxStateNesting;
}

// XML allows each attribute once per element. The framework's reader keeps every
// copy; its value tree reads the first and its writer keeps the last, so a restored
// state would not survive its own save.
bool hasRepeatedAttribute (const juce::XmlElement& root)
{
    std::vector<const juce::XmlElement*> pending{&root};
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

// ---------------------------------------------------------------- blobs

// Well-formed UTF-8 up to the first zero byte or `size` bytes: shortest forms only,
// no surrogates, nothing above U+10FFFF. The framework's validity check lets
// longer forms through, and its strings size a copy by the decoded characters but
// copy the bytes as they are: an overlong form then writes past the copy.
bool isWellFormedUtf8 (const unsigned char* text, int size)
{
    for (int i = 0; i < size && text[i] != 0;)
    {
        const unsigned char b = text[i];
        int extra = 0;
        unsigned char low = 0x80, high = 0xBF; // range of the second byte
        if (b < 0x80)
            extra = 0;
        else if (b >= 0xC2 && b <= 0xDF)
            extra = 1;
        else if (b >= 0xE0 && b <= 0xEF)
        {
            extra = 2;
            low = b == 0xE0 ? 0xA0 : 0x80;
            high = b == 0xED ? 0x9F : 0xBF;
        }
        else if (b >= 0xF0 && b <= 0xF4)
        {
            extra = 3;
            low = b == 0xF0 ? 0x90 : 0x80;
            high = b == 0xF4 ? 0x8F : 0xBF;
        }
        else
            return false;
        if (i + extra >= size && extra > 0)
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const unsigned char c = text[i + k];
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF))
                return false;
        }
        i += 1 + extra;
    }
    return true;
}

// The text of a blob as the framework's binary XML reader finds it, with the same
// checks (more than 8 bytes, magic, length read as signed and positive, at most the
// bytes present), except that the text is copied with a zero pad first: the UTF-8
// decoder reads up to three bytes past a multi-byte sequence cut off at the end of
// a truncated blob. False when the layout is wrong or the text is not UTF-8.
bool readBlobText (const void* data, int sizeInBytes, juce::String& document)
{
    constexpr juce::uint32 magic = 0x21324356;
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return false;

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return false;

    const int textBytes = juce::jmin (length, sizeInBytes - 8);
    juce::HeapBlock<char> text ((size_t) textBytes + 4, true);
    std::memcpy (text.get(), juce::addBytesToPointer (data, 8), (size_t) textBytes);

    // The framework's string keeps the bytes as they are, and its character steps
    // trust every lead byte: text that is not well-formed UTF-8 would let the parser
    // read past the end of the string. Such text is no well-formed XML either.
    if (! isWellFormedUtf8 (reinterpret_cast<const unsigned char*> (text.get()), textBytes))
        return false;
    document = juce::String::fromUTF8 (text.get(), textBytes);
    return true;
}

// The document of a blob the framework's parser can read without harm, parsed.
std::unique_ptr<juce::XmlElement> readXmlBlob (const void* data, int sizeInBytes)
{
    juce::String document;
    if (! readBlobText (data, sizeInBytes, document) || ! isSafeToParse (document))
        return {};
    auto xml = juce::parseXML (document);
    if (xml == nullptr || hasRepeatedAttribute (*xml))
        return {};
    return xml;
}
} // namespace

std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    auto xml = readXmlBlob (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (kStateType))
        return {};
    return xml;
}

bool isStateBlob (const void* data, int sizeInBytes) { return readStateXml (data, sizeInBytes) != nullptr; }

// ---------------------------------------------------------------- values

int readProgram (const juce::XmlElement& state)
{
    const juce::String text = state.getStringAttribute (kProgramAttribute);
    auto t = text.getCharPointer().findEndOfWhitespace();
    const bool negative = *t == '-';
    if (negative)
        ++t;
    std::uint32_t v = 0;
    for (; t.isDigit(); ++t)
        v = v * 10u + (std::uint32_t) (*t - '0');
    return (int) (negative ? 0u - v : v);
}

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

// ---------------------------------------------------------------- settings text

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

} // namespace velk::plugin
