// Renders fixed scenarios through the real processor at 48 kHz, block 512, and
// prints audio seconds, CPU seconds, the realtime factor and the cost per voice
// and sample. Not a test: figures depend on the machine.

#include "common/Drive.h"
#include "engine/Presets.h"

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

struct Figures
{
    double audioSeconds = 0.0, cpuSeconds = 0.0, voiceSamples = 0.0;
};

// Renders `seconds` of audio, playing `events`, timing only processBlock.
Figures run (VelkProcessor& p, const std::vector<velk::patterns::NoteEvent>& events, double seconds)
{
    Figures f;
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    size_t next = 0;
    const auto total = (juce::int64) (seconds * kRate);
    for (juce::int64 pos = 0; pos < total; pos += kBlock)
    {
        midi.clear();
        while (next < events.size() && (juce::int64) (events[next].seconds * kRate) < pos + kBlock)
        {
            const auto& e = events[next++];
            const int at = (int) std::max<juce::int64> (0, (juce::int64) (e.seconds * kRate) - pos);
            midi.addEvent (e.on ? juce::MidiMessage::noteOn (1, e.note, e.velocity) : juce::MidiMessage::noteOff (1, e.note),
                           at);
        }
        const double start = threadCpuSeconds();
        p.processBlock (buffer, midi);
        f.cpuSeconds += threadCpuSeconds() - start;
        f.voiceSamples += (double) p.getEngine().numActiveVoices() * kBlock;
    }
    f.audioSeconds = (double) total / kRate;
    return f;
}

void print (const std::string& name, const Figures& f)
{
    const double factor = f.cpuSeconds > 0.0 ? f.audioSeconds / f.cpuSeconds : 0.0;
    const double nsPerVoiceSample = f.voiceSamples > 0.0 ? 1e9 * f.cpuSeconds / f.voiceSamples : 0.0;
    std::printf ("%-28s %8.2f %9.3f %9.1fx %10.1f\n", name.c_str(), f.audioSeconds, f.cpuSeconds, factor,
                 nsPerVoiceSample);
    std::fflush (stdout);
}

std::vector<velk::patterns::NoteEvent> held (std::initializer_list<int> notes, double length)
{
    std::vector<velk::patterns::NoteEvent> e;
    velk::patterns::addChord (e, 0.0, length, notes);
    return e;
}

const std::initializer_list<int> kTwelve = { 48, 51, 55, 58, 60, 63, 65, 67, 70, 72, 75, 79 };
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const std::string filter = argc > 1 ? argv[1] : "";
    const double length = 10.0;
    auto wanted = [&filter] (const std::string& name) { return filter.empty() || name.find (filter) != std::string::npos; };

    std::printf ("%-28s %8s %9s %10s %10s\n", "scenario", "audio s", "cpu s", "realtime", "ns/voice/smp");

    if (wanted ("poly12-init"))
    {
        auto p = velk::drive::makeProcessor (kRate, kBlock);
        print ("poly12-init", run (*p, held (kTwelve, length + 1.0), length));
    }

    if (wanted ("poly12-unison4"))
    {
        auto p = velk::drive::makeProcessor (kRate, kBlock);
        const std::pair<const char*, float> worst[] = {
            { "unison", 3 }, { "spread", 1 },  { "o1wave", 5 }, { "o2wave", 5 }, { "o1shape", 1 },
            { "o2shape", 1 }, { "fdrive", 1 }, { "ftype", 0 },  { "dmode", 1 },  { "dmix", 1 },
            { "rtype", 3 },   { "rmix", 1 },   { "crush", 0.5f }, { "ens", 1 },  { "sub", 0.5f },
            { "noise", 0.3f }, { "ring", 0.5f }, { "fm", 0.5f }, { "lpitch", 0.3f },
        };
        for (const auto& [id, value] : worst)
            velk::drive::setParameter (*p, id, value);
        print ("poly12-unison4", run (*p, held (kTwelve, length + 1.0), length));
    }

    if (wanted ("mono-lead"))
    {
        auto p = velk::drive::makeProcessor (kRate, kBlock);
        p->setCurrentProgram (10); // "Mono Saw Lead"
        std::vector<velk::patterns::NoteEvent> e;
        const int line[] = { 60, 63, 67, 70, 72, 70, 67, 63 };
        for (int i = 0; i < (int) (length * 8); ++i)
            velk::patterns::addChord (e, i * 0.125, 0.1, { line[i % 8] });
        std::stable_sort (e.begin(), e.end(), [] (const auto& a, const auto& b) { return a.seconds < b.seconds; });
        print ("mono-lead", run (*p, e, length));
    }

    if (wanted ("idle-tails"))
    {
        // A chord into long echo and reverb tails, then silence: the later segments
        // must not cost more than the earlier ones as the tail becomes tiny.
        auto p = velk::drive::makeProcessor (kRate, kBlock);
        for (const auto& [id, value] : { std::pair<const char*, float> { "dmix", 0.6f }, { "dfb", 0.8f },
                                         { "rmix", 0.8f }, { "rdecay", 20.0f }, { "ar", 0.05f } })
            velk::drive::setParameter (*p, id, value);
        print ("idle-tails 0-5 s", run (*p, held ({ 48, 55, 60, 64 }, 0.5), 5.0));
        for (int segment = 1; segment < 6; ++segment)
            print ("idle-tails " + std::to_string (segment * 5) + "-" + std::to_string (segment * 5 + 5) + " s",
                   run (*p, {}, 5.0));
    }

    if (wanted ("short-tails"))
    {
        // The tails of idle-tails last longer than its 30 s; these fall below the
        // smallest normal float within about 3 s. The processor flushes denormals;
        // the same engine driven without the flush shows what that saves.
        const std::pair<const char*, float> settings[] = { { "rdecay", 0.2f }, { "rmix", 0.6f }, { "dmix", 0.4f },
                                                           { "dfb", 0.0f },    { "ar", 0.05f },  { "ens", 0.35f } };
        auto p = velk::drive::makeProcessor (kRate, kBlock);
        for (const auto& [id, value] : settings)
            velk::drive::setParameter (*p, id, value);
        print ("short-tails 0-2 s", run (*p, held ({ 48, 55, 60, 64 }, 0.25), 2.0));
        for (int segment = 1; segment < 4; ++segment)
            print ("short-tails " + std::to_string (segment * 2) + "-" + std::to_string (segment * 2 + 2) + " s",
                   run (*p, {}, 2.0));

        velk::Engine engine;
        for (const auto& [id, value] : settings)
            for (int i = 0; i < velk::kNumParams; ++i)
                if (std::string (velk::paramTable()[i].id) == id)
                    engine.params[i] = value;
        engine.prepare (kRate, kBlock);
        std::vector<float> left (kBlock), right (kBlock);
        const int blocks = (int) (2.0 * kRate) / kBlock;
        for (int segment = 0; segment < 4; ++segment)
        {
            Figures f;
            const double start = threadCpuSeconds();
            for (int b = 0; b < blocks; ++b)
            {
                // the chord for 0.25 s, as above
                for (int note : { 48, 55, 60, 64 })
                    if (segment == 0 && b == 0)
                        engine.noteOn (note, 0.8f);
                    else if (segment == 0 && b == (int) (0.25 * kRate) / kBlock)
                        engine.noteOff (note);
                engine.process (left.data(), right.data(), kBlock);
            }
            f.cpuSeconds = threadCpuSeconds() - start;
            f.audioSeconds = (double) (blocks * kBlock) / kRate;
            print ("  engine, no flush " + std::to_string (segment * 2) + "-" + std::to_string (segment * 2 + 2) + " s", f);
        }
    }

    const auto& bank = velk::presets();
    for (size_t i = 0; i < bank.size(); ++i)
    {
        const std::string name = "preset " + std::to_string (i) + " " + bank[i].name;
        if (! wanted (name))
            continue;
        auto p = velk::drive::makeProcessor (kRate, kBlock);
        p->setCurrentProgram ((int) i);
        const auto events = velk::patterns::forCategory (bank[i].category);
        print (name, run (*p, events, velk::patterns::endTime (events) + 1.0));
    }
    return 0;
}
