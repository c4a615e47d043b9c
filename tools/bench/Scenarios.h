#pragma once

// The benchmark's workloads: what each scenario plays and how many voices it
// must keep sounding, so a figure can be refused when the run missed its load.

#include "common/Patterns.h"
#include "plugin/Processor.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velk::bench
{

struct Scenario
{
    std::string name;
    int program = -1;                                  // factory preset loaded first, -1 for none
    std::vector<std::pair<std::string, float>> values; // then these plain values, by parameter id
    std::vector<patterns::NoteEvent> events;           // in time order, from the start of the timed part
    double warmUpSeconds = 0.0;                        // rendered before timing starts (tails decaying)
    double expectedVoices = 0.0;                       // mean voices the timed part must sound
    int blockSize = 512;                               // samples per processBlock call
};

// Every scenario, in the order the benchmark prints them. `seconds` is the
// length of each timed part; held notes last past it.
std::vector<Scenario> scenarios (double seconds);

// The voice-count sweep: Init without ensemble and reverb, holding 1, 4, 8 and 12 notes.
std::vector<Scenario> voiceSweep (double seconds);

// The block-size sweep: Init holding twelve notes in blocks of 16 to 1024 samples.
std::vector<Scenario> blockSweep (double seconds);

struct Measurement
{
    double audioSeconds = 0.0;
    double cpuSeconds = 0.0; // thread CPU time of the timed blocks, with the player's bookkeeping
    double meanVoices = 0.0; // active voices averaged over the timed blocks
    std::string effects;     // the effects that were on, read back from the processor
    int blockSize = 0;       // samples per processBlock call, as the buffers held them
};

// Builds a processor at the rate and the scenario's block size, applies the
// scenario, plays its warm-up untimed, then times processBlock over `seconds` of audio.
Measurement measure (const Scenario& scenario, double seconds, double sampleRate);

// Whether the measured voices and block size met the scenario's workload.
bool metWorkload (const Scenario& scenario, const Measurement& m);

} // namespace velk::bench
