#pragma once

// Reading saved state blobs, checked before the framework's XML parser sees them:
// a blob from a host, a file or a settings text may be cut, mangled or crafted.

#include <juce_core/juce_core.h>

#include <memory>

namespace velk::plugin
{

// A saved state is one document: a root of this type whose "program" attribute is
// the preset index, with one "PARAM" child per parameter carrying "id" and "value".
inline constexpr const char* kStateType = "AshenVelk";
inline constexpr const char* kParamType = "PARAM";
inline constexpr const char* kIdAttribute = "id";
inline constexpr const char* kValueAttribute = "value";
inline constexpr const char* kProgramAttribute = "program";

// A saved state is two levels deep; foreign content may add a few more.
constexpr int kMaxStateNesting = 64;

// The document of a state blob, or nullptr when the blob is none: the layout the
// framework writes (magic, length, UTF-8 text), a document its parser can read
// without harm, and a root of type kStateType in any letter case.
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes);

// True when readStateXml would give a document for these bytes.
bool isStateBlob (const void* data, int sizeInBytes);

// The root's "program" read as the framework reads an integer (decimal digits
// after an optional minus, wrapping modulo 2^32), without the overflow its reader
// has when it negates -2^31.
int readProgram (const juce::XmlElement& state);

// The framework's number reader overflows a signed int on an exponent of ten or
// more digits. Such a number lies far beyond every parameter's range: true for a
// value with an exponent of more than six significant digits, which counts as no
// finite number.
bool hasRunawayExponent (const juce::String& text);

// The standalone application keeps the state blob in its settings file as the
// framework's Base64 text: a decimal byte count, a dot, then the encoded bytes. The
// framework's decoder allocates whatever the count says, and a negative or huge
// count ends the application. True when the text is empty or its count is one a
// state can have (1 byte to 16 MiB).
bool isDecodableStateText (const juce::String& text);

} // namespace velk::plugin
