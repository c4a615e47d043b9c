#pragma once

// Restores arbitrary bytes as a saved state and checks what a restore promises.
// The reference for a blob to accept is the blob layout on its own: more than 8
// bytes, the magic "VC2!", a length field that is positive read as a signed 32-bit
// number, valid UTF-8 text (up to its first zero byte) that the framework's parser
// reads as XML, without a document type declaration or any processing instruction
// but the declaration at its start, with no reference but the five named ones and
// numeric ones ("&#", 1 to 12 digits, ";" or "&#x", up to 8 hex digits, ";"), nested at most kMaxStateNesting deep, no
// element repeating an attribute, and the root tag "AshenVelk" in any letter case.
//
//  - every value stays finite and within its range;
//  - a restore that changed anything must come from a blob to accept, and must have
//    set the preset index to its "program" attribute, every parameter named by its
//    last "PARAM" child to that child's value (clamped to the range; the default
//    when the value is missing or not a finite number), and kept every parameter it
//    does not name; a restore that changed nothing may have refused the blob (the
//    processor screens more strictly than the framework's parser);
//  - either way, saving right after gives a blob that restores, on a new processor,
//    to the same values and index, and that saves again to the same bytes.

#include <cstddef>
#include <string>
#include <vector>

namespace velk::fuzz
{

// The deepest element nesting a state document may have.
constexpr int kMaxStateNesting = 64;

// Returns an empty string when every promise held, else what broke.
std::string checkStateRestore (const void* data, std::size_t size);

// The state reader on its own, without a processor: a document it reads must be
// one the blob layout accepts, the same document the reference reads. With
// `restore`, a blob it reads then goes through checkStateRestore.
std::string checkStateReading (const void* data, std::size_t size, bool restore);

// Real blobs saved by the processor (defaults, every preset, edited states) and
// foreign blobs (cut, wrong magic or length, wrong root, odd values and children),
// each with a short name: seeds for the state fuzzer and cases for the tests.
std::vector<std::pair<std::string, std::vector<char>>> stateSeeds();

} // namespace velk::fuzz
