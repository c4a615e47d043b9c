// Times the real processor on fixed scenarios and prints, beside each figure,
// the workload it actually ran: mean sounding voices and the effects that were
// on. A scenario that missed its voice count is refused with a non-zero exit.
// Not a test: figures depend on the machine.

#include "bench/Scenarios.h"
#include "common/Drive.h"
#include "engine/voice/Simd.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
// The process's resident memory in bytes.
double residentBytes()
{
    // Both counts start at zero, so a system without this proc file yields 0 bytes rather than an
    // error.
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen ("/proc/self/statm", "r"))
    {
        // The first two fields are total and resident size, counted in pages. A short read sets
        // resident back to 0, so a half-parsed line gives no figure.
        if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (f);
    }
    return (double) resident * (double) sysconf (_SC_PAGESIZE);
}

// What each instance beyond the first adds to the process: one processor, then
// seven more, each prepared at 48 kHz, block 512, and played (a chord, then a
// program change that runs the crossfade), as a host keeps them.
double bytesPerAddedInstance (int& made)
{
    // Holds every processor until the function returns; one destroyed earlier could give its
    // memory back and drop out of the difference.
    std::vector<std::unique_ptr<VelkProcessor>> instances;
    // The chord ends at 0.2 s, inside the 0.3 s render that follows, so the note-offs are played
    // too.
    const auto chord = []
    {
        std::vector<velk::patterns::NoteEvent> e;
        velk::patterns::addChord (e, 0.0, 0.2, {48, 55, 60, 64});
        return e;
    }();
    auto add = [&]
    {
        auto p = velk::drive::makeProcessor (48000.0, 512);
        velk::drive::render (*p, chord, 0.3, 512);
        // The program changes between two renders, so the second one processes blocks with the new
        // program while the processor is already warm from the first.
        p->setCurrentProgram (1);
        velk::drive::render (*p, chord, 0.1, 512);
        instances.push_back (std::move (p));
    };
    add();
    // The baseline is read after the first instance has played, so what the process pays once,
    // such as loaded code and shared tables, stays out of the difference.
    const double one = residentBytes();
    for (int i = 0; i < 7; ++i)
        add();
    made = (int) instances.size();
    // The divisor must match the number of instances added after the baseline. For example, growth
    // of 14,000,000 bytes gives 2,000,000 per instance.
    return (residentBytes() - one) / 7.0;
}

constexpr double kRate = 48000.0;

// One scenario's runs boiled down: a complete measurement from a single run, so its columns belong
// together, and the slowest and fastest realtime factors over all the runs.
struct Result
{
    velk::bench::Measurement median;
    double minFactor = 0.0, maxFactor = 0.0;
};

// Seconds of audio rendered per second of CPU time: 10 s rendered in 0.05 s is a factor of 200. A
// run with no measurable CPU time gives 0 instead of a division by zero.
double factorOf (const velk::bench::Measurement& m) { return m.cpuSeconds > 0.0 ? m.audioSeconds / m.cpuSeconds : 0.0; }

// The median run by CPU time stands for a scenario's runs.
Result summarise (std::vector<velk::bench::Measurement> runs)
{
    // Ascending CPU time puts the fastest run first and the slowest last, so back() supplies the
    // minimum factor and front() the maximum. The vector is a copy, which leaves the caller's
    // order of rounds untouched.
    std::sort (runs.begin(), runs.end(), [] (const auto& a, const auto& b) { return a.cpuSeconds < b.cpuSeconds; });
    // Needs at least one run, which main ensures by rejecting a repeat count below 1. With an even
    // count this takes the slower of the two middle runs: index 2 of 4.
    Result result{runs[runs.size() / 2], factorOf (runs.back()), factorOf (runs.front())};
    return result;
}

// Runs a scenario `repeats` times.
Result runRepeated (const velk::bench::Scenario& s, double seconds, int repeats)
{
    std::vector<velk::bench::Measurement> runs;
    // Each call builds a new processor, so no run inherits voices or tails from the one before.
    for (int r = 0; r < repeats; ++r)
        runs.push_back (velk::bench::measure (s, seconds, kRate));
    return summarise (std::move (runs));
}

// Sorts its own copy and needs at least one value. An even count gives the upper of the two middle
// values, not their mean.
double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

void printHeader()
{
    std::printf ("%-30s %6s %5s  %-32s %6s %8s %9s %15s %7s %8s\n", "scenario", "voices", "block", "effects", "audio",
                 "cpu s", "realtime", "(min-max)", "% core", "ns/v/smp");
}

void printRow (const std::string& name, const Result& r)
{
    const auto& m = r.median;
    // Twelve voices over 10 s at 48 kHz make 5,760,000 voice samples, so 0.1 s of CPU time prints
    // as about 17.4 ns. An idle scenario has none and prints a dash.
    const double voiceSamples = m.meanVoices * m.audioSeconds * kRate;
    char range[32];
    std::snprintf (range, sizeof (range), "(%.1f-%.1f)", r.minFactor, r.maxFactor);
    std::printf ("%-30s %6.2f %5d  %-32s %6.1f %8.4f %8.1fx %15s %7.3f ", name.c_str(), m.meanVoices, m.blockSize,
                 m.effects.c_str(), m.audioSeconds, m.cpuSeconds, factorOf (m), range,
                 100.0 * m.cpuSeconds / m.audioSeconds);
    if (voiceSamples > 0.0)
        std::printf ("%8.1f\n", 1e9 * m.cpuSeconds / voiceSamples);
    else
        std::printf ("%8s\n", "-");
    // Shows each row as soon as its scenario ends, even through a pipe, and keeps it ahead of a
    // refusal written to stderr.
    std::fflush (stdout);
}

void usage()
{
    std::printf ("Usage: ashen-velk-bench [--seconds=S] [--repeat=N] [--simd=SET] [FILTER]\n"
                 "Renders fixed scenarios through the real processor at 48 kHz, block 512 unless\n"
                 "the scenario names another, and prints for each the mean sounding voices, the\n"
                 "block size, the effects that were on, the audio and CPU seconds, the realtime\n"
                 "factor (median of N runs, with the range), the share of one core and the\n"
                 "nanoseconds per voice and sample. A scenario that does not sound the voices\n"
                 "or run the block size it is meant to is refused (exit status 1).\n"
                 "\n"
                 "  --seconds=S   length of each timed part (default 10)\n"
                 "  --repeat=N    runs per scenario (default 3)\n"
                 "  --simd=SET    run the voices on one instruction set (default: the widest\n"
                 "                this CPU has); the sets available are printed first\n"
                 "  FILTER        only scenarios whose name contains this text\n"
                 "  --help        this text\n"
                 "  --version     the version\n");
}
} // namespace

int main (int argc, char** argv)
{
    // Declared first so that JUCE stays initialised until every processor made below is gone.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::ArgumentList args (argc, argv);
    if (args.containsOption ("--help|-h"))
    {
        usage();
        return 0;
    }
    if (args.containsOption ("--version"))
    {
        std::printf ("ashen-velk-bench %s\n", JucePlugin_VersionString);
        return 0;
    }
    double seconds = 10.0;
    int repeats = 3;
    // Taking the value also removes the option from args, so the loop further down sees only what
    // nobody claimed. Text that is not a number reads as 0 and fails the range check.
    if (args.containsOption ("--seconds"))
        seconds = args.removeValueForOption ("--seconds").getDoubleValue();
    if (args.containsOption ("--repeat"))
        repeats = args.removeValueForOption ("--repeat").getIntValue();
    const auto available = velk::simd::availableTargets();
    // Declared outside the branch so that the chosen target stays in force for every measurement,
    // up to the end of main.
    std::unique_ptr<velk::simd::ScopedTarget> only;
    if (args.containsOption ("--simd"))
    {
        const auto wantedSet = args.removeValueForOption ("--simd");
        for (const auto target : available)
            if (wantedSet.equalsIgnoreCase (velk::simd::targetName (target)))
                only = std::make_unique<velk::simd::ScopedTarget> (target);
        if (only == nullptr)
        {
            std::fprintf (stderr, "unknown or unavailable instruction set: %s\n", wantedSet.toRawUTF8());
            return 2;
        }
    }
    std::string filter;
    bool unknown = false;
    // Whatever option is left here was not recognised. Of several plain arguments, the last
    // becomes the filter.
    for (const auto& a : args.arguments)
    {
        if (a.isOption())
            unknown = true;
        else
            filter = a.text.toStdString();
    }
    if (seconds <= 0.0 || repeats < 1 || unknown)
    {
        usage();
        return 2;
    }
    // A case-sensitive substring match; an empty filter accepts every name.
    auto wanted = [&filter] (const std::string& name)
    { return filter.empty() || name.find (filter) != std::string::npos; };

    std::printf ("instruction set: %s (available:", velk::simd::targetName (velk::simd::currentTarget()));
    for (const auto target : available)
        std::printf (" %s", velk::simd::targetName (target));
    std::printf ("); 48 kHz, %g s per run, %d runs per scenario\n", seconds, repeats);
    printHeader();
    int refused = 0;
    // Prints the row before checking it, so the figures of a refused scenario can still be seen. A
    // refusal is only counted here, and the remaining scenarios still run.
    auto report = [&] (const velk::bench::Scenario& s, const Result& r)
    {
        printRow (s.name, r);
        if (! velk::bench::metWorkload (s, r.median))
        {
            std::fprintf (stderr,
                          "refused: %s was meant to sound %.0f voices in blocks of %d but sounded %.2f on average "
                          "in blocks of %d\n",
                          s.name.c_str(), s.expectedVoices, s.blockSize, r.median.meanVoices, r.median.blockSize);
            ++refused;
        }
        return r;
    };
    auto run = [&] (const velk::bench::Scenario& s) { return report (s, runRepeated (s, seconds, repeats)); };

    // Keeps the sweep's ascending voice counts, so front and back are the fewest and the most
    // voices. The filter "voices-1" keeps 1 and 12, which is enough for a slope.
    std::vector<std::pair<double, Result>> sweep;
    for (const auto& s : velk::bench::voiceSweep (seconds))
        if (wanted (s.name))
            sweep.push_back ({s.expectedVoices, run (s)});
    if (sweep.size() >= 2)
    {
        // Cost of each voice beyond the first: the slope of CPU time over voices.
        const auto& [v0, r0] = sweep.front();
        const auto& [v1, r1] = sweep.back();
        // Subtracting the two runs cancels the cost they share. Going from 0.08 s at 1 voice to
        // 0.30 s at 12 over 10 s gives 0.22 / (11 * 480,000), about 41.7 ns. Both runs use the
        // same block size and so render equal audio.
        const double perVoice =
            (r1.median.cpuSeconds - r0.median.cpuSeconds) / ((v1 - v0) * r1.median.audioSeconds * kRate);
        std::printf ("%-30s %.1f ns per added voice and sample (voices %.0f to %.0f)\n", "voice sweep", 1e9 * perVoice,
                     v0, v1);
    }

    // The same work in smaller blocks: what each call costs on top of its samples.
    // The sizes run in turn, round after round, and each round's small blocks are
    // set against that round's block 1024: a machine whose speed drifts (a shared
    // host) then moves both sides of a share alike.
    std::vector<velk::bench::Scenario> blockScenarios;
    for (const auto& s : velk::bench::blockSweep (seconds))
        if (wanted (s.name))
            blockScenarios.push_back (s);
    // Indexed by scenario, then by round; the shares below pair entries of the same round.
    std::vector<std::vector<velk::bench::Measurement>> blockRuns (blockScenarios.size());
    for (int r = 0; r < repeats; ++r)
        for (size_t i = 0; i < blockScenarios.size(); ++i)
            blockRuns[i].push_back (velk::bench::measure (blockScenarios[i], seconds, kRate));
    for (size_t i = 0; i < blockScenarios.size(); ++i)
        report (blockScenarios[i], summarise (blockRuns[i]));
    // Points into blockRuns, which no longer grows, or is null when the filter dropped that size.
    auto runsInBlocks = [&] (int size) -> const std::vector<velk::bench::Measurement>*
    {
        for (size_t i = 0; i < blockScenarios.size(); ++i)
            if (blockScenarios[i].blockSize == size)
                return &blockRuns[i];
        return nullptr;
    };
    const auto* large = runsInBlocks (1024);
    for (int small : {16, 32, 64})
    {
        const auto* runs = runsInBlocks (small);
        if (runs == nullptr || large == nullptr)
            continue;
        std::vector<double> shares;
        // Compares factors rather than CPU times because the audio lengths can differ: measure
        // rounds up to whole blocks, so 10 s becomes 469 blocks of 1024, or about 10.005 s.
        // Factors of 150 and 200 give 75 %.
        for (int r = 0; r < repeats; ++r)
            shares.push_back (100.0 * factorOf ((*runs)[(size_t) r]) / factorOf ((*large)[(size_t) r]));
        // These are iterators into shares, still valid in the print below because median sorts a
        // copy.
        const auto [lowest, highest] = std::minmax_element (shares.begin(), shares.end());
        std::printf ("%-30s block %d runs at %.1f %% of block 1024's speed (median of %d rounds in turn, %.1f-%.1f)\n",
                     "block sweep", small, median (shares), repeats, *lowest, *highest);
    }

    for (const auto& s : velk::bench::scenarios (seconds))
        if (wanted (s.name))
            run (s);

    if (wanted ("memory"))
    {
        int made = 0;
        const double bytes = bytesPerAddedInstance (made);
        // MB is 10^6 bytes, MiB 2^20.
        std::printf ("%-30s %.0f bytes = %.3f MB = %.3f MiB resident per added instance (%d instances vs 1, 48 kHz, "
                     "block 512, played)\n",
                     "memory", bytes, bytes / 1e6, bytes / 1048576.0, made);
        if (made != 8)
            ++refused;
    }

    if (refused > 0)
    {
        std::fprintf (stderr, "%d scenario(s) missed their workload; their figures are not valid\n", refused);
        return 1;
    }
    return 0;
}
