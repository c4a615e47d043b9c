/*
 * Turns a string of bytes into calls on one processor and checks the audio that comes back. A
 * small reader hands out the bytes as decisions, and the session's main loop prepares the
 * processor, then takes one action after another until the bytes or the sample budget run out or a
 * check fails. Both the random blocks and the closing ones go through the same render step, which
 * fills the buffer, processes it and checks it. The first fault found is kept and ends the
 * session. A session without a fault still has to pass the closing checks that stop controllers
 * leave no voice active.
 */
#include "tests/fuzz/SessionDriver.h"

#include "engine/Params.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

namespace velk::fuzz
{
namespace
{
// Reads decisions from the bytes; past their end every read gives 0.
class Bytes
{
public:
    Bytes (const std::uint8_t* d, std::size_t n) : data (d), size (n) {}

    bool done() const { return pos >= size; }
    int u8() { return pos < size ? data[pos++] : 0; }
    int u16()
    {
        // The low byte is read in its own statement because the operands of | have no fixed
        // evaluation order; bytes 0x34 0x12 give 0x1234.
        const int low = u8();
        return low | (u8() << 8);
    }
    // 0 .. n - 1
    int below (int n) { return n <= 1 ? 0 : u16() % n; }
    float unit() { return (float) u16() / 65535.0f; }

private:
    // Not copied, so the caller's bytes must stay alive as long as the reader.
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
};

// A host transport that may have no position, a position without tempo, or any tempo.
class TempoHead : public juce::AudioPlayHead
{
public:
    // An empty result stands for a host without a position, while a position with no tempo set is
    // a separate case the processor must also handle.
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! valid)
            return {};
        PositionInfo info;
        if (hasBpm)
            info.setBpm (bpm);
        return info;
    }

    bool valid = true;
    bool hasBpm = true;
    double bpm = 120.0;
};

// Plays one session: run() is meant to be called once, as the read position, the counters and the
// fault carry on from where they stand.
class Session
{
public:
    Session (VelkProcessor& p, const std::uint8_t* data, std::size_t size, const SessionLimits& l)
        : processor (p), in (data, size), limits (l)
    {
        midi.ensureSize (4096);
    }

    SessionResult run()
    {
        processor.setPlayHead (&head);
        prepare();
        // The budget is looked at between actions only, so the last block may overshoot it. Empty
        // blocks add no samples, but the loop still ends because each action uses up at least one
        // byte.
        while (! in.done() && result.samples < limits.maxSamples && result.fault.empty())
        {
            // The number of labels sets the weight: 7 of 16 values play a block, 3 move one
            // parameter, and the other six actions have one value each.
            switch (in.u8() % 16)
            {
                case 0:
                case 1:
                case 2:
                case 3:
                case 4:
                case 5:
                case 6:
                    playBlock();
                    break;
                case 7:
                case 8:
                case 9:
                    moveParameter (in.below (kNumParams));
                    break;
                case 10:
                    for (int k = in.below (16) + 1; --k >= 0 && result.fault.empty();)
                        moveParameter (in.below (kNumParams));
                    break;
                case 11:
                    // Gives -2 to 30.
                    processor.setCurrentProgram (in.below (33) - 2); // includes indices outside the bank
                    break;
                case 12:
                    prepare();
                    break;
                case 13:
                    onScreenKeys();
                    break;
                case 14:
                    tempo();
                    break;
                default:
                    state();
                    break;
            }
        }
        // Skipped after a fault, so the report describes the processor as the fault left it.
        if (result.fault.empty())
            closingChecks();
        // The play head is a member of this session and the processor outlives it, so the pointer
        // must be taken back before the session goes away.
        processor.setPlayHead (nullptr);
        return result;
    }

private:
    // Keeps the first fault only. render() counts a block before checking it, so the block number
    // given here starts at 1 and names the failing block.
    void fail (const std::string& what)
    {
        if (! result.fault.empty())
            return;
        std::ostringstream s;
        s << what << " (block " << result.blocks << ", " << rate << " Hz, prepared for " << prepared << ")";
        result.fault = s.str();
    }

    void prepare()
    {
        static const double rates[] = {44100.0, 48000.0, 96000.0};
        static const int sizes[] = {1, 32, 64, 128, 441, 512, 1024, 4096};
        rate = rates[in.below (3)];
        // One time in four any size from 1 to 4096, otherwise one from the table.
        prepared = in.u8() % 4 == 0 ? in.below (4096) + 1 : sizes[in.below (8)];
        // Half of the prepares come without a release before them, as the processor must cope with
        // being prepared twice in a row.
        if (in.u8() % 2 == 0)
            processor.releaseResources();
        // prepareToPlay does not store the rate and block size in the base class, so they are set
        // here first, as a host wrapper does.
        processor.setRateAndBufferSizeDetails (rate, prepared);
        processor.prepareToPlay (rate, prepared);
        ++result.prepares;
    }

    // May return more than the prepared size (cases 4 and 5) or nothing at all; the default
    // favours short blocks, up to 512 samples.
    int blockLength()
    {
        switch (in.u8() % 8)
        {
            case 0:
                return 0;
            case 1:
                return prepared;
            case 2:
                return 1;
            case 3:
                return in.below (prepared) + 1;
            case 4:
                return in.below (4096) + 1;
            case 5:
                return 4096; // longer than announced: the render buffers grow
            default:
                return in.below (std::min (prepared, 512)) + 1;
        }
    }

    // Positions inside a block of n samples are 0 to n - 1, so n is already one past the end. For
    // an empty block even case 1 lies outside, at -1.
    int eventPosition (int n)
    {
        switch (in.u8() % 8)
        {
            case 0:
                return 0;
            case 1:
                return n - 1;
            case 2:
                return n;
            case 3:
            case 4:
                return in.below (n + 1);
            case 5:
                return n + in.below (4096);
            case 6:
                return -1 - in.below (4096);
            default:
            {
                static const int extremes[] = {INT_MIN, INT_MAX, n + 1, -1};
                return extremes[in.below (4)];
            }
        }
    }

    // Data bytes are 7-bit, except that now and then a byte with its top bit set slips in.
    int dataByte (bool dirty) { return dirty ? in.u8() : in.u8() & 0x7f; }

    void addEvent (int n)
    {
        std::vector<std::uint8_t> m;
        // Read before the kind of message is chosen, so it uses a byte even for messages that
        // carry no channel.
        const int channel = in.u8() & 0x0f;
        switch (in.u8() % 14)
        {
            case 0:
            case 1:
            case 2:
            {
                const int note = dataByte (false);
                // A note-on with velocity 0 means note-off in MIDI, so it gets a share of its own
                // instead of turning up once in 128.
                const int velocity = in.u8() % 6 == 0 ? 0 : dataByte (false);
                m = {(std::uint8_t) (0x90 | channel), (std::uint8_t) note, (std::uint8_t) velocity};
                break;
            }
            case 3:
            case 4:
                // A braced list is evaluated left to right, so the two reads keep their order.
                m = {(std::uint8_t) (0x80 | channel), (std::uint8_t) dataByte (false), (std::uint8_t) dataByte (false)};
                break;
            case 5:
            {
                // Lowest, centre and highest of the 14-bit wheel range. The value goes out low
                // seven bits first: 0x2000 becomes 0 and 64.
                static const int ends[] = {0, 0x2000, 0x3fff};
                const int v = in.u8() % 2 == 0 ? ends[in.below (3)] : in.below (0x4000);
                m = {(std::uint8_t) (0xe0 | channel), (std::uint8_t) (v & 0x7f), (std::uint8_t) (v >> 7)};
                break;
            }
            case 6:
            {
                static const int controllers[] = {1, 64, 120, 123};
                // 63 and 64 lie on either side of the point where a MIDI switch such as the
                // sustain pedal turns on.
                static const int values[] = {0, 63, 64, 127};
                const int value = in.u8() % 2 == 0 ? values[in.below (4)] : dataByte (false);
                m = {(std::uint8_t) (0xb0 | channel), (std::uint8_t) controllers[in.below (4)], (std::uint8_t) value};
                break;
            }
            case 7:
                m = {(std::uint8_t) (0xb0 | channel), (std::uint8_t) dataByte (false), (std::uint8_t) dataByte (false)};
                break;
            case 8:
            {
                static const int statuses[] = {0xa0, 0xc0, 0xd0};
                const int status = statuses[in.below (3)];
                m = {(std::uint8_t) (status | channel), (std::uint8_t) dataByte (false)};
                // Of the three, only polyphonic aftertouch takes a second data byte.
                if (status == 0xa0)
                    m.push_back ((std::uint8_t) dataByte (false));
                break;
            }
            case 9:
            {
                // system exclusive, sometimes unterminated
                m = {0xf0};
                for (int k = in.below (48); --k >= 0;)
                    m.push_back ((std::uint8_t) dataByte (false));
                // Left open one time in four.
                if (in.u8() % 4 != 0)
                    m.push_back (0xf7);
                break;
            }
            case 10:
            {
                static const int statuses[] = {0xf1, 0xf2, 0xf3, 0xf6, 0xf7, 0xf8, 0xfa, 0xfb, 0xfc, 0xfe, 0xff};
                m = {(std::uint8_t) statuses[in.below (11)]};
                // Adds 0 to 3 bytes whatever the status calls for, so a message can be too short
                // or too long.
                for (int k = in.below (4); --k >= 0;)
                    m.push_back ((std::uint8_t) in.u8());
                break;
            }
            case 11:
                // One to four unrestricted bytes, which may start with a data byte and no status.
                for (int k = in.below (4) + 1; --k >= 0;)
                    m.push_back ((std::uint8_t) in.u8());
                break;
            case 12:
                m = {(std::uint8_t) (0x90 | channel), (std::uint8_t) dataByte (true), (std::uint8_t) dataByte (true)};
                break;
            default:
                m = {(std::uint8_t) (0xb0 | channel), (std::uint8_t) (in.u8() % 2 == 0 ? 120 : 123), 0};
                break;
        }
        midi.addEvent (m.data(), (int) m.size(), eventPosition (n));
        ++result.events;
    }

    void playBlock()
    {
        const int n = blockLength();
        int channels = 2;
        // Five values in eight keep the usual stereo.
        switch (in.u8() % 8)
        {
            case 0:
                channels = 1;
                break;
            case 1:
                channels = 3;
                break;
            case 2:
                channels = 0;
                break;
            default:
                break;
        }
        midi.clear();
        for (int k = in.u8() % 12; --k >= 0;)
            addEvent (n);
        render (n, channels);
    }

    // Renders one block, handing the processor a buffer full of garbage as some hosts do.
    void render (int n, int channels)
    {
        // The last flag keeps the storage when a smaller block follows, and nothing is cleared, so
        // the fill below must cover every sample.
        buffer.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            std::fill (buffer.getWritePointer (c), buffer.getWritePointer (c) + n,
                       c == 0 ? std::numeric_limits<float>::quiet_NaN() : 1.0e30f);

        processor.processBlock (buffer, midi);
        // The closing checks render many blocks in a row and must not play the same events again.
        midi.clear();
        ++result.blocks;
        result.samples += n;

        const float limit = std::nextafter (1.0f, 2.0f);
        for (int c = 0; c < channels && result.fault.empty(); ++c)
        {
            const float* x = buffer.getReadPointer (c);
            for (int i = 0; i < n; ++i)
            {
                // Written as a negated <= because a NaN fails every ordering comparison; x > limit
                // would let it pass.
                const bool bad = c < 2 ? ! (std::abs (x[i]) <= limit) : x[i] != 0.0f;
                if (bad)
                {
                    std::ostringstream s;
                    s << "sample " << x[i] << " at channel " << c << " of " << channels << ", index " << i << " of "
                      << n;
                    fail (s.str());
                    break;
                }
            }
        }
        if (! std::isfinite (processor.outputLevel.load()))
            fail ("outputLevel is not finite");
    }

    void moveParameter (int index)
    {
        auto* param = processor.getParameters()[index];
        float v = 0.0f;
        // Values 3 to 6 have no case and fall to the default, so four moves in ten go to a random
        // position.
        switch (in.u8() % 10)
        {
            case 0:
                v = 0.0f;
                break;
            case 1:
                v = 1.0f;
                break;
            case 2:
                v = param->getDefaultValue();
                break;
            case 7:
                // A nudge of at most 0.01 either way, like a slow knob; 0.995 plus 0.01 is held at
                // 1.
                v = std::clamp (param->getValue() + (in.unit() - 0.5f) * 0.02f, 0.0f, 1.0f);
                break;
            case 8:
                v = in.u8() % 2 == 0 ? -0.5f : 1.5f;
                break; // outside 0..1
            case 9:
            {
                // no host should send these, but a plug-in must survive them
                static const float wild[] = {std::numeric_limits<float>::quiet_NaN(),
                                             std::numeric_limits<float>::infinity(),
                                             -std::numeric_limits<float>::infinity(), 1.0e30f};
                v = wild[in.below (4)];
                break;
            }
            default:
                v = in.unit();
                break;
        }
        param->setValueNotifyingHost (v);
        ++result.parameterMoves;
    }

    void onScreenKeys()
    {
        // The keyboard state counts channels from 1, whereas the raw messages above carry 0 to 15.
        const int channel = in.below (16) + 1;
        switch (in.u8() % 4)
        {
            case 0:
            case 1:
                processor.keyboardState.noteOn (channel, in.below (128), in.unit());
                break;
            case 2:
                processor.keyboardState.noteOff (channel, in.below (128), in.unit());
                break;
            default:
                // 0 to 16, where 0 means all channels.
                processor.keyboardState.allNotesOff (in.below (17));
                break;
        }
    }

    void tempo()
    {
        static const double tempos[] = {20.0,
                                        400.0,
                                        19.99,
                                        400.01,
                                        0.0,
                                        -120.0,
                                        1.0e300,
                                        std::numeric_limits<double>::quiet_NaN(),
                                        std::numeric_limits<double>::infinity()};
        switch (in.u8() % 6)
        {
            case 0:
                head.valid = ! head.valid;
                break;
            case 1:
                head.hasBpm = ! head.hasBpm;
                break;
            case 2:
                head.bpm = tempos[in.below (9)];
                break;
            case 3:
                // While detached, changes to the head go unseen until it is attached again, here
                // or in closingChecks().
                processor.setPlayHead (in.u8() % 2 == 0 ? nullptr : &head);
                break;
            default:
                head.bpm = 1.0 + 999.0 * in.unit();
                break;
        }
    }

    void state()
    {
        // The first call has to save, as there is nothing to restore yet. Later restores may bring
        // back a state many edits old.
        if (in.u8() % 2 == 0 || savedState.isEmpty())
            processor.getStateInformation (savedState);
        else
            processor.setStateInformation (savedState.getData(), (int) savedState.getSize());
    }

    void setPlain (const char* id, float plain)
    {
        // An unknown id is ignored. Hosts speak in 0 to 1, so the plain value is converted first.
        if (auto* param = processor.apvts.getParameter (id))
            param->setValueNotifyingHost (param->convertTo0to1 (plain));
    }

    int activeVoices() { return processor.getEngine().numActiveVoices(); }

    void closingChecks()
    {
        // tempo() may have left the processor without a play head.
        processor.setPlayHead (&head);

        // Let go of the on-screen keys, shorten a very long release, then all notes off.
        processor.keyboardState.allNotesOff (0);
        float release = processor.apvts.getRawParameterValue ("ar")->load();
        // Negated so that a NaN release is replaced as well.
        if (! (release <= limits.maxReleaseSeconds))
        {
            setPlain ("ar", limits.maxReleaseSeconds);
            // Read back because the trip through 0 to 1 may round, and the wait below must match
            // the value in use.
            release = processor.apvts.getRawParameterValue ("ar")->load();
        }
        // Sent on a single channel, yet voices from all channels must end.
        const std::uint8_t allNotesOff[] = {(std::uint8_t) (0xb0 | (in.u8() & 0x0f)), 123, 0};
        midi.addEvent (allNotesOff, 3, 0);
        render (64, 2);

        // The release plus 50 ms of margin. A release of 2 s at 48 kHz gives about 98400 samples:
        // 24 blocks of 4096 and a short one.
        const auto wait = (int) std::ceil ((std::max (release, 0.0f) + 0.05) * rate);
        for (int done = 0; done < wait && result.fault.empty(); done += 4096)
            render (std::min (4096, wait - done), 2);
        if (result.fault.empty() && activeVoices() != 0)
        {
            std::ostringstream s;
            s << activeVoices() << " voices still active " << (double) wait / rate
              << " s after controller 123, with a release of " << release << " s";
            fail (s.str());
        }

        // Controller 120 silences every voice at once.
        for (int note : {40, 52, 64, 76})
        {
            // The low four bits of the note choose the channel, so 40, 52, 64 and 76 sound on
            // channels 8, 4, 0 and 12, counted from 0.
            const std::uint8_t on[] = {(std::uint8_t) (0x90 | (note & 0x0f)), (std::uint8_t) note, 100};
            midi.addEvent (on, 3, 0);
        }
        render (256, 2);
        // Goes out on channel 5, where none of the four notes plays, so it passes only if the
        // controller reaches voices on other channels.
        const std::uint8_t allSoundOff[] = {0xb5, 120, 0};
        midi.addEvent (allSoundOff, 3, 0);
        render (64, 2);
        if (result.fault.empty() && activeVoices() != 0)
            fail (std::to_string (activeVoices()) + " voices still active after controller 120");
    }

    VelkProcessor& processor;
    Bytes in;
    SessionLimits limits;
    SessionResult result;
    TempoHead head;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    juce::MemoryBlock savedState;
    double rate = 48000.0;
    int prepared = 512;
};
} // namespace

// The processor is left as the session ended; a caller that reuses it must bring back a known
// state itself.
SessionResult playSession (VelkProcessor& processor, const std::uint8_t* data, std::size_t size,
                           const SessionLimits& limits)
{
    Session session (processor, data, size, limits);
    return session.run();
}

} // namespace velk::fuzz
