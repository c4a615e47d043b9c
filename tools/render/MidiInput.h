#pragma once

// Reading the renderer's input: a standard MIDI file, checked against the file
// standard before the framework's reader sees it (the reader stops quietly at
// what it cannot read, which would render silence or the wrong length).

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <vector>

namespace velk::render
{

struct TempoChange
{
    double seconds, bpm;
};

// A MIDI file as the renderer plays it: every track's channel messages merged and
// sorted, times in seconds by the file's tempo map.
struct Song
{
    juce::MidiMessageSequence events;
    std::vector<TempoChange> tempos;
    double endSeconds = 0.0; // the last channel message
};

// What the file standard does not allow in these bytes (time division 0, data
// bytes before any status byte, an event cut off by the end of its track...),
// as a sentence naming the track and byte offset; empty when the file is sound.
juce::String checkMidiBytes (const void* data, size_t size);

// Reads and checks a MIDI file; returns an error message or an empty string.
juce::String readSong (const juce::File& file, Song& song);

} // namespace velk::render
