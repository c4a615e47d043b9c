#pragma once

// The steps every test of the real processor takes: a processor made as a host
// makes one, parameters set by id in plain units, state blobs laid out by hand and
// a block rendered with its MIDI.

#include "plugin/Processor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velk::test
{

// A processor from the plug-in's entry point, as a host gets it: not yet prepared.
std::unique_ptr<VelkProcessor> newProcessor();

// A processor prepared as a host prepares one: no inputs, a stereo output, this
// rate and block size, then prepareToPlay.
std::unique_ptr<VelkProcessor> makeProcessor (double sampleRate = 48000.0, int blockSize = 512);

// The host parameter of an id; throws std::invalid_argument for an id the
// processor does not have, which fails the test that asked.
juce::RangedAudioParameter& parameter (VelkProcessor& processor, const char* id);

// Moves a parameter to a plain value as a host does, through its normalised form.
void setPlain (VelkProcessor& processor, const char* id, float plain);

// The parameter's live plain value, as the audio thread reads it.
float plainValue (VelkProcessor& processor, const char* id);

// The framework's binary XML magic, "VC2!" read as a little-endian number.
constexpr std::uint32_t kBlobMagic = 0x21324356;

// A state blob laid out by hand: magic, 32-bit little-endian length (the text's
// own unless given), the text and, unless told otherwise, the closing zero byte.
std::vector<char> makeBlob (const std::string& text, std::int64_t length = -1, std::uint32_t magic = kBlobMagic,
                            bool zeroByte = true);

// One processBlock of `samples` samples on a new buffer of `channels` channels,
// with this MIDI; returns what the processor wrote.
juce::AudioBuffer<float> renderBlock (VelkProcessor& processor, juce::MidiBuffer& midi, int samples, int channels = 2);

} // namespace velk::test
