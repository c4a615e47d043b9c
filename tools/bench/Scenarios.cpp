#include "bench/Scenarios.h"

#include "common/Drive.h"
#include "engine/Params.h"
#include "engine/Presets.h"

#include <cmath>
#include <ctime>

namespace velk::bench
{
namespace
{
const std::initializer_list<int> kTwelve = {48, 51, 55, 58, 60, 63, 65, 67, 70, 72, 75, 79};

std::vector<patterns::NoteEvent> held (std::vector<int> notes, double length)
{
    std::vector<patterns::NoteEvent> e;
    for (int n : notes)
        patterns::addChord (e, 0.0, length, {n});
    return e;
}

std::vector<patterns::NoteEvent> twelve (double seconds) { return held (std::vector<int> (kTwelve), seconds + 1.0); }

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

float plain (const VelkProcessor& p, int index)
{
    return p.apvts.getRawParameterValue (paramTable()[index].id)->load();
}

// What the processor's own settings switch on, as a short list.
std::string effectsOf (const VelkProcessor& p)
{
    static const char* const rtypes[] = {"SPRING", "PLATE", "HALL", "SHIMMER"};
    static const char* const dmodes[] = {"CLEAN", "TAPE", "PING"};
    std::string s;
    auto add = [&s] (const std::string& what) { s += (s.empty() ? "" : "+") + what; };
    if (plain (p, pid::crush) > 0.001f)
        add ("grit");
    if (plain (p, pid::ens) > 0.0005f)
        add ("ens");
    if (plain (p, pid::dmix) > 0.001f)
        add (std::string ("echo ") + dmodes[std::min (std::max ((int) plain (p, pid::dmode), 0), 2)]);
    if (plain (p, pid::rmix) > 0.001f)
        add (std::string ("rev ") + rtypes[std::min (std::max ((int) plain (p, pid::rtype), 0), 3)]);
    return s.empty() ? "none" : s;
}

// Plays events from `from` (seconds) for `seconds` in blocks; optionally timed.
struct Player
{
    VelkProcessor& p;
    const std::vector<patterns::NoteEvent>& events;
    double rate;
    int block;
    size_t next = 0;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;

    Player (VelkProcessor& processor, const std::vector<patterns::NoteEvent>& e, double sampleRate, int blockSize)
        : p (processor), events (e), rate (sampleRate), block (blockSize), buffer (2, blockSize)
    {
        midi.ensureSize (4096);
    }

    // The thread clock is read once around the whole part: a read costs a system
    // call (about 2.5 us in a virtual machine), as much as a block of 32 samples.
    void play (juce::int64 startSample, juce::int64 numSamples, Measurement* m)
    {
        const double start = threadCpuSeconds();
        for (juce::int64 pos = startSample; pos < startSample + numSamples; pos += block)
        {
            midi.clear();
            while (next < events.size() && (juce::int64) std::llround (events[next].seconds * rate) < pos + block)
            {
                const auto& e = events[next++];
                const int at = (int) std::max<juce::int64> (0, std::llround (e.seconds * rate) - pos);
                midi.addEvent (e.on ? juce::MidiMessage::noteOn (1, e.note, e.velocity)
                                    : juce::MidiMessage::noteOff (1, e.note),
                               at);
            }
            p.processBlock (buffer, midi);
            // Only what the workload check needs: this loop is timed, and at
            // small blocks a pass over the output would weigh in the figures.
            if (m != nullptr)
            {
                m->blockSize = buffer.getNumSamples();
                m->meanVoices += (double) p.getEngine().numActiveVoices();
            }
        }
        if (m != nullptr)
            m->cpuSeconds += threadCpuSeconds() - start;
    }
};
} // namespace

std::vector<Scenario> scenarios (double seconds)
{
    std::vector<Scenario> list;

    // Nothing played since the processor was made; every effect at its default.
    list.push_back ({"idle", -1, {}, {}, 0.0, 0.0});

    // A loud twelve-note chord into the default echo-off, reverb-on chain, held for a
    // second, then 45 s for the tails to die away before the timed silence: it
    // should cost what fresh idle costs.
    {
        Scenario s{"idle-after-tails", -1, {}, {}, 46.0, 0.0};
        for (int n : kTwelve)
            patterns::addChord (s.events, -46.0, 1.0, {n}, 1.0f); // played at the start of the warm-up
        list.push_back (s);
    }

    list.push_back ({"poly12-init", -1, {}, twelve (seconds), 0.0, 12.0});

    // Everything that costs: unison 4 on METAL oscillators with FM, ring, sub and
    // noise, vibrato and filter LFO (so no pitch or cutoff holds), full drive,
    // TAPE echo, SHIMMER reverb, grit and full ensemble.
    list.push_back ({"worst-patch",
                     -1,
                     {{"unison", 3.0f},  {"spread", 1.0f}, {"o1wave", 5.0f}, {"o2wave", 5.0f}, {"o1shape", 1.0f},
                      {"o2shape", 1.0f}, {"fdrive", 1.0f}, {"ftype", 0.0f},  {"fm", 0.5f},     {"ring", 0.5f},
                      {"sub", 0.5f},     {"noise", 0.3f},  {"lpitch", 0.3f}, {"lfilt", 0.3f},  {"dmode", 1.0f},
                      {"dmix", 0.5f},    {"rtype", 3.0f},  {"rmix", 0.5f},   {"crush", 0.5f},  {"ens", 1.0f}},
                     twelve (seconds),
                     0.0,
                     12.0});

    {
        Scenario s{"mono-lead", 10, {}, {}, 0.0, 1.0};
        const int line[] = {60, 63, 67, 70, 72, 70, 67, 63};
        for (int i = 0; i < (int) (seconds * 8); ++i)
            patterns::addChord (s.events, i * 0.125, 0.1, {line[i % 8]});
        list.push_back (s);
    }

    const auto& bank = presets();
    for (size_t i = 0; i < bank.size(); ++i)
    {
        // MONO and LEGATO presets play their one voice.
        bool mono = false;
        for (const auto& [id, value] : bank[i].values)
            mono = mono || (std::string (id) == "vmode" && value >= 1.0f);
        char name[64];
        std::snprintf (name, sizeof (name), "preset %02zu %s", i, bank[i].name);
        list.push_back ({name, (int) i, {}, twelve (seconds), 0.0, mono ? 1.0 : 12.0});
    }
    return list;
}

std::vector<Scenario> voiceSweep (double seconds)
{
    // Init's voices alone: ensemble and reverb off, so nothing but the voice path
    // grows with the count.
    std::vector<Scenario> list;
    for (int count : {1, 4, 8, 12})
    {
        std::vector<int> notes (kTwelve.begin(), kTwelve.begin() + count);
        list.push_back ({"voices-" + std::to_string (count) + "-dry",
                         -1,
                         {{"ens", 0.0f}, {"rmix", 0.0f}},
                         held (notes, seconds + 1.0),
                         0.0,
                         (double) count});
    }
    return list;
}

std::vector<Scenario> blockSweep (double seconds)
{
    std::vector<Scenario> list;
    for (int block : {16, 32, 64, 256, 1024})
    {
        Scenario s{"init12-block-" + std::to_string (block), -1, {}, twelve (seconds), 0.0, 12.0};
        s.blockSize = block;
        list.push_back (s);
    }
    return list;
}

Measurement measure (const Scenario& scenario, double seconds, double sampleRate)
{
    const int blockSize = scenario.blockSize;
    auto p = drive::makeProcessor (sampleRate, blockSize);
    if (scenario.program >= 0)
        p->setCurrentProgram (scenario.program);
    for (const auto& [id, value] : scenario.values)
        drive::setParameter (*p, id.c_str(), value);

    // Warm-up events carry negative times, counted from the start of the timed part.
    std::vector<patterns::NoteEvent> events = scenario.events;
    for (auto& e : events)
        e.seconds += scenario.warmUpSeconds;
    Player player (*p, events, sampleRate, blockSize);
    const auto warmUp = (juce::int64) std::llround (scenario.warmUpSeconds * sampleRate);
    player.play (0, warmUp, nullptr);

    Measurement m;
    const auto blocks = (juce::int64) std::ceil (seconds * sampleRate / blockSize);
    player.play (warmUp, blocks * blockSize, &m);
    m.audioSeconds = (double) (blocks * blockSize) / sampleRate;
    m.meanVoices /= (double) blocks;
    m.effects = effectsOf (*p);
    return m;
}

bool metWorkload (const Scenario& scenario, const Measurement& m)
{
    // Held chords keep every voice for the whole timed part; a line of short mono
    // notes leaves its voice sounding through the releases.
    return std::abs (m.meanVoices - scenario.expectedVoices) < 0.01 + 0.01 * scenario.expectedVoices &&
           m.blockSize == scenario.blockSize;
}

} // namespace velk::bench
