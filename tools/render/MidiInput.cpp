/*
 * Loads a MIDI file into a Song, with playable events and tempos timed in seconds. The raw bytes
 * are first walked chunk by chunk and event by event, only to find faults and name their position;
 * JUCE's reader then parses the same bytes again to produce the events. The checking functions
 * return an empty string when they find nothing wrong, and readSong adds the path to whatever they
 * report. The song is replaced only after both passes have succeeded.
 */
#include "render/MidiInput.h"

#include <cstring>

namespace velk::render
{
namespace
{
juce::String hexByte (juce::uint8 b)
{
    return "0x" + juce::String::toHexString ((int) b).paddedLeft ('0', 2).toUpperCase();
}

// The casts come before the shifts because a byte is promoted to a signed int, where a first byte
// of 0x80 or more would not fit after shifting by 24.
juce::uint32 bigEndian32 (const juce::uint8* p)
{
    return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | p[3];
}

int bigEndian16 (const juce::uint8* p) { return (p[0] << 8) | p[1]; }

// One track chunk's events. Offsets in messages count from the start of the file,
// as a hex viewer shows them. Running status is kept across meta and system
// exclusive events, as common readers do, although the standard cancels it there.
juce::String checkTrack (const juce::uint8* file, size_t start, size_t end, int track)
{
    const auto where = [&] (size_t at) { return "track " + juce::String (track) + ", byte " + juce::String (at); };
    const auto cutOff = [&] { return "track " + juce::String (track) + " ends in the middle of an event"; };
    // The read position shared with readLength, which advances it. It never passes end, so end - p
    // below cannot wrap around.
    size_t p = start;

    // A variable-length quantity: at most four bytes of seven bits each.
    const auto readLength = [&] (juce::uint32& value) -> juce::String
    {
        // Each byte adds seven bits, and a clear top bit marks the last one: 0x81 0x48 gives 1 *
        // 128 + 72 = 200.
        value = 0;
        for (int k = 0; k < 4; ++k)
        {
            if (p >= end)
                return cutOff();
            const auto b = file[p++];
            value = (value << 7) | (b & 0x7Fu);
            if ((b & 0x80) == 0)
                return {};
        }
        return where (p - 4) + ": a variable-length number longer than 4 bytes";
    };

    // Zero stands for no status seen so far, which no real status byte can be confused with, since
    // those start at 0x80.
    juce::uint8 running = 0;
    while (p < end)
    {
        juce::uint32 length = 0;
        if (auto error = readLength (length); error.isNotEmpty())
            return error;
        if (p >= end)
            break; // a last delta time without its event: nothing to play

        juce::uint8 status = file[p];
        // A data byte here means the previous channel status applies again. The position stays
        // put, because this byte is the event's first data byte and is read as such below.
        if (status < 0x80)
        {
            if (running == 0)
                return where (p) + ": data byte " + hexByte (status) + " before any status byte";
            status = running;
        }
        else
            ++p;

        if (status == 0xFF) // meta event: type, length, data
        {
            if (p >= end)
                return cutOff();
            ++p;
            if (auto error = readLength (length); error.isNotEmpty())
                return error;
            // Compared with the bytes left rather than by adding to p, so a huge length cannot
            // overflow the sum.
            if (length > end - p)
                return cutOff();
            p += length;
        }
        else if (status == 0xF0 || status == 0xF7) // system exclusive: length, data
        {
            if (auto error = readLength (length); error.isNotEmpty())
                return error;
            if (length > end - p)
                return cutOff();
            p += length;
        }
        else if (status > 0xF0)
            return where (p - 1) + ": status byte " + hexByte (status) + ", which a MIDI file cannot hold";
        else
        {
            // Only channel messages, 0x80 to 0xEF, get here, so nothing else can become the
            // running status.
            running = status;
            // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other
            // channel messages two.
            const size_t dataBytes = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
            for (size_t k = 0; k < dataBytes; ++k, ++p)
            {
                if (p >= end)
                    return cutOff();
                if (file[p] >= 0x80)
                    return where (p) + ": status byte " + hexByte (file[p]) + " where a data byte belongs";
            }
        }
    }
    return {};
}
} // namespace

juce::String checkMidiBytes (const void* data, size_t size)
{
    const auto* d = static_cast<const juce::uint8*> (data);
    // An RMID file wraps the standard file in a RIFF chunk; the reader looks for
    // the header in its first words.
    size_t pos = 0;
    // Looks at offsets 4 to 32 in steps of four. In the usual layout of RIFF, size, RMID, data and
    // size, the header is the fifth word, at offset 20.
    if (size >= 4 && std::memcmp (d, "RIFF", 4) == 0)
        for (size_t word = 1; word <= 8 && 4 * word + 4 <= size; ++word)
            if (std::memcmp (d + 4 * word, "MThd", 4) == 0)
            {
                pos = 4 * word;
                break;
            }
    // Eight bytes of chunk name and length plus six of header data. This also keeps the
    // subtraction in the next check from wrapping below zero.
    if (size < pos + 14 || std::memcmp (d + pos, "MThd", 4) != 0)
        return "it does not start with a MIDI file header";
    const auto headerLength = bigEndian32 (d + pos + 4);
    if (headerLength < 6 || headerLength > size - pos - 8)
        return "its header is " + juce::String (headerLength) + " bytes long, not 6";

    const int division = bigEndian16 (d + pos + 12);
    if (division == 0)
        return "its time division is 0 ticks per quarter note";
    // A set top bit means time code instead of ticks per quarter note. The high byte is then the
    // negative frame rate: 0xE728 is -25 and 40, so 25 frames per second with 40 ticks each.
    if ((division & 0x8000) != 0)
    {
        const int framesPerSecond = -(int) (juce::int8) (division >> 8);
        const int ticksPerFrame = division & 0xFF;
        if ((framesPerSecond != 24 && framesPerSecond != 25 && framesPerSecond != 29 && framesPerSecond != 30) ||
            ticksPerFrame == 0)
            return "its time division of " + juce::String (framesPerSecond) + " frames per second and " +
                   juce::String (ticksPerFrame) + " ticks per frame is not one the standard defines";
    }

    // The chunks: tracks are checked, other kinds skipped as the standard asks.
    pos += 8 + headerLength;
    int track = 0;
    // Fewer than eight bytes at the end cannot form a chunk heading and are ignored.
    while (pos + 8 <= size)
    {
        const auto length = bigEndian32 (d + pos + 4);
        const bool isTrack = std::memcmp (d + pos, "MTrk", 4) == 0;
        pos += 8;
        if (length > size - pos)
            return isTrack ? "track " + juce::String (track + 1) + " is cut off by the end of the file"
                           : juce::String ("a chunk is cut off by the end of the file");
        // The count rises before the call, so messages number the tracks from 1; other chunks do
        // not count.
        if (isTrack)
            if (auto error = checkTrack (d, pos, pos + length, ++track); error.isNotEmpty())
                return error;
        pos += length;
    }
    return {};
}

juce::String readSong (const juce::File& file, Song& song)
{
    const auto path = file.getFullPathName();
    if (file.isDirectory())
        return "cannot read input file " + path + ": it is a folder";
    if (! file.existsAsFile())
        return "cannot read input file " + path + ": no such file";
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return "cannot read input file " + path + ": " + in.getStatus().getErrorMessage();
    // The reader's own limit on a MIDI file's size.
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes, 200 * 1024 * 1024);

    if (const auto fault = checkMidiBytes (bytes.getData(), bytes.getSize()); fault.isNotEmpty())
        return path + " is not a standard MIDI file: " + fault;
    // The stream reads from bytes without copying them, so bytes must outlive it.
    juce::MemoryInputStream memory (bytes, false);
    juce::MidiFile midiFile;
    if (! midiFile.readFrom (memory, true))
        return path + " is not a standard MIDI file";
    // Has to happen before events are collected and tempos read, because both take their time
    // stamps over as seconds.
    midiFile.convertTimestampTicksToSeconds();

    song = {};
    // Merges all tracks into one sequence. Tempo changes are meta events and are dropped here,
    // which is why they are gathered separately below.
    for (int t = 0; t < midiFile.getNumTracks(); ++t)
        for (const auto* holder : *midiFile.getTrack (t))
            if (! holder->message.isMetaEvent() && ! holder->message.isSysEx())
                song.events.addEvent (holder->message);
    song.events.sort();
    song.endSeconds = song.events.getNumEvents() > 0 ? song.events.getEndTime() : 0.0;

    juce::MidiMessageSequence tempoEvents;
    midiFile.findAllTempoEvents (tempoEvents);
    tempoEvents.sort();
    for (const auto* holder : tempoEvents)
    {
        const double secondsPerQuarter = holder->message.getTempoSecondsPerQuarterNote();
        // Guards the division: 0.5 seconds per quarter note becomes 120 beats per minute, while
        // zero has no tempo. A file without tempo events leaves the list empty.
        if (secondsPerQuarter > 0.0)
            song.tempos.push_back ({holder->message.getTimeStamp(), 60.0 / secondsPerQuarter});
    }
    return {};
}

} // namespace velk::render
