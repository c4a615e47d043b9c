// The engine against its plain scalar reference (tests/reference, the voice and
// effect code as it was before the voices moved into SIMD lanes, with the
// library's sin, tan and exp2): with its transition smoothing off, the same
// performance through both, for every factory preset and a table of patches that
// reaches every wave, mode and modulation, at several rates and block sizes.
//
// Two promises, each row its own case:
// - every instruction set the machine can run renders the same bits, so a
//   project sounds the same on every CPU;
// - the engine stays within a stated distance of the reference: the error
//   (engine minus reference, both channels) has at most -120 dB of the
//   reference's energy, and no sample is off by more than 1e-5 of full scale.
//   The engine's sines come from a polynomial evaluated in double, one float
//   rounding from the library's at most; a formula that really changes (a
//   parabola for a sine, a wrong octave) is tens of dB louder, see the last test.
//   Rows that play through grit are the exception: its quantizer turns a
//   rounding just at a step boundary into a whole step, so there no sample may
//   be off by more than one grit step and the error energy stays 90 dB down.

#include "dsp/LaneMath.h"
#include "engine/Engine.h"
#include "engine/EngineMath.h"
#include "engine/FlushDenormals.h"
#include "engine/Presets.h"
#include "engine/voice/Simd.h"
#include "tests/reference/Engine.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

using namespace velk;

namespace
{
// A parameter id and the value to give it. The id is a plain pointer that owns nothing, so it must
// outlive the row; the tables below use string literals.
struct Setting
{
    const char* id;
    float value;
};

struct Patch
{
    std::string name;
    int preset; // factory preset loaded first, or -1
    // Applied in order on top of the preset or the defaults, so an entry here overrides the preset
    // and the later of two equal ids wins.
    std::vector<Setting> values;
};

struct Timing
{
    double rate;
    int block;
};

// Three rates times four block sizes, each pair once. Block 1 puts a block start at every sample,
// 37 keeps events off round boundaries, and 2048 holds many events in one block.
const Timing kTimings[] = {
    {44100.0, 1},  {48000.0, 37},   {96000.0, 256}, {44100.0, 2048}, {48000.0, 256}, {96000.0, 37},
    {44100.0, 37}, {48000.0, 2048}, {96000.0, 1},   {44100.0, 256},  {48000.0, 1},   {96000.0, 2048},
};
constexpr int kNumTimings = (int) (sizeof (kTimings) / sizeof (kTimings[0]));

// One step of the performance: at `seconds`, do `what` to the engine.
enum class Action
{
    noteOn,
    noteOff,
    pedalDown,
    pedalUp,
    bend,
    wheel,
    tempo,
    set,
    program, // a factory preset (index in `note`) replaces every setting
    allOff,
    allOffHard
};

struct Event
{
    // Time from the start of the render, rounded to a sample there. An event at or past kSeconds
    // is never reached.
    double seconds;
    Action action;
    int note = 0;
    // Read according to the action: velocity for noteOn, wheel position for bend and wheel, beats
    // per minute for tempo, the new value for set.
    float value = 0.0f;
    // Needed by set alone, which looks the parameter up by it; the other actions leave it null.
    const char* id = nullptr;
};

// A phrase that walks every path of the note handling: a chord that fills all
// twelve voices, two steals, a repeated key, the pedal, bend and wheel, a
// parameter move between blocks, releases and tails. In MONO and LEGATO the
// same keys overlap and fall back.
std::vector<Event> performance (const std::vector<Event>& extra)
{
    std::vector<Event> e = {
        {0.000, Action::noteOn, 48, 0.9f}, {0.000, Action::noteOn, 55, 0.7f},
        {0.002, Action::noteOn, 60, 0.5f}, {0.010, Action::noteOn, 64, 1.0f},
        {0.030, Action::noteOn, 67, 0.8f}, {0.031, Action::noteOn, 71, 0.6f},
        {0.032, Action::noteOn, 74, 0.9f}, {0.040, Action::noteOn, 77, 0.4f},
        {0.041, Action::noteOn, 79, 0.8f}, {0.042, Action::noteOn, 83, 0.7f},
        {0.050, Action::noteOn, 86, 1.0f}, {0.051, Action::noteOn, 88, 0.3f},
        {0.080, Action::noteOn, 91, 0.9f}, {0.100, Action::noteOff, 48},
        {0.100, Action::noteOff, 55},      {0.110, Action::noteOn, 50, 0.8f},
        {0.150, Action::pedalDown},        {0.150, Action::bend, 0, 0.5f},
        {0.160, Action::noteOff, 60},      {0.160, Action::noteOff, 64},
        {0.200, Action::wheel, 0, 0.8f},   {0.210, Action::noteOn, 60, 0.6f},
        {0.250, Action::tempo, 0, 137.0f}, {0.300, Action::pedalUp},
        {0.320, Action::bend, 0, -1.0f},   {0.330, Action::noteOff, 91},
        {0.340, Action::noteOff, 50},      {0.360, Action::noteOn, 127, 1.0f},
        {0.380, Action::noteOn, 0, 0.2f},  {0.400, Action::noteOff, 67},
        {0.400, Action::noteOff, 71},      {0.420, Action::noteOff, 74},
        {0.430, Action::noteOff, 77},      {0.440, Action::noteOff, 79},
        {0.450, Action::noteOff, 83},      {0.450, Action::noteOff, 86},
        {0.460, Action::noteOff, 88},      {0.470, Action::noteOff, 60},
        {0.470, Action::bend, 0, 0.0f},    {0.480, Action::noteOff, 127},
        {0.480, Action::noteOff, 0},       {0.500, Action::noteOn, 62, 0.9f},
        {0.520, Action::allOff},           {0.540, Action::noteOn, 65, 0.9f},
        {0.560, Action::noteOff, 65},
    };
    // Extra events go in after the built-in ones, and the stable sort keeps that order at equal
    // times. The sort is required: render walks the list with cursors that only move forward, so
    // an event out of order would be applied late.
    e.insert (e.end(), extra.begin(), extra.end());
    std::stable_sort (e.begin(), e.end(), [] (const Event& a, const Event& b) { return a.seconds < b.seconds; });
    return e;
}

// The last built-in event is the release at 0.560 s, which leaves 60 ms of tail to compare. Move
// this along with the phrase if it grows.
constexpr double kSeconds = 0.62;

// Both channels hold the same number of samples, a length set by the rate alone, so two renders at
// one Timing can be compared index by index.
struct Output
{
    std::vector<float> left, right;
};

// A template because the two engines are separate classes that share only their member names. A
// member used here or in render must exist in both, unless it sits behind the type check that
// render uses for smoothTransitions.
template <class E> void apply (E& engine, const Event& e)
{
    switch (e.action)
    {
        case Action::noteOn:
            engine.noteOn (e.note, e.value);
            break;
        case Action::noteOff:
            engine.noteOff (e.note);
            break;
        case Action::pedalDown:
            engine.sustainDown = true;
            break;
        case Action::pedalUp:
            engine.sustainOff();
            break;
        case Action::bend:
            engine.pitchBend = e.value;
            break;
        case Action::wheel:
            engine.modWheel = e.value;
            break;
        case Action::tempo:
            engine.bpm = e.value;
            break;
        case Action::set:
        case Action::program:
            break; // taken at block starts, like host automation
        case Action::allOff:
            engine.allNotesOff (false);
            break;
        case Action::allOffHard:
            engine.allNotesOff (true);
            break;
    }
}

// Plays the performance as the block driver does: parameters change only at
// block starts, every other event splits the block at its sample.
template <class E> Output render (const Patch& patch, const std::vector<Event>& events, Timing t)
{
    // A new engine for each render, so no voice, phase or effect tail carries over from the run
    // before.
    auto engine = std::make_unique<E>();
    std::vector<float> params (kNumParams);
    // Starts from the defaults every time, then lays the preset over them. A program event
    // therefore also wipes the patch's own values and earlier set events. A preset of -1 leaves
    // the plain defaults.
    auto load = [&params] (int preset)
    {
        for (int i = 0; i < kNumParams; ++i)
            params[(size_t) i] = paramTable()[i].defaultValue;
        if (preset >= 0)
            for (const auto& v : presets()[(size_t) preset].values)
                params[(size_t) findParam (v.id)] = v.value;
    };
    load (patch.preset);
    // The result of findParam is used as an index unchecked, so each id in the tables has to name
    // a real parameter.
    for (const auto& s : patch.values)
        params[(size_t) findParam (s.id)] = s.value;

    // The branch is discarded at compile time for the reference, which therefore needs no
    // smoothTransitions member; an ordinary if would have to compile for both classes.
    if constexpr (std::is_same_v<E, Engine>)
        engine->smoothTransitions = false; // the plain formulas, as the reference has them
    engine->prepare (t.rate, t.block);
    // Stays in force until the function returns, so both engines process under the same denormal
    // setting. Different handling of tiny values would show up as differing bits in the tails.
    ScopedFlushDenormals ftz;
    // 27342 samples at 44.1 kHz, 29760 at 48 kHz and 59520 at 96 kHz. Rounding keeps a product
    // that lands just under a whole number from losing a sample.
    const auto total = (int) std::llround (kSeconds * t.rate);
    Output out;
    out.left.resize ((size_t) total);
    out.right.resize ((size_t) total);

    std::vector<int> at;
    for (const auto& e : events)
        at.push_back ((int) std::llround (e.seconds * t.rate));

    // Two cursors over the same list: nextSet runs ahead to the end of the block to collect
    // parameter moves, while next stops at each event's sample. At 48 kHz with blocks of 2048, a
    // set at 0.12 s (sample 5760) already applies from sample 4096. Two moves of one parameter
    // within a block leave just the later value.
    size_t next = 0, nextSet = 0;
    for (int start = 0; start < total; start += t.block)
    {
        // The last block is cut short when the block size does not divide the total.
        const int n = std::min (t.block, total - start);
        // Automation lands on the block that contains its time.
        for (; nextSet < events.size() && at[nextSet] < start + n; ++nextSet)
            if (events[nextSet].action == Action::set)
                params[(size_t) findParam (events[nextSet].id)] = events[nextSet].value;
            else if (events[nextSet].action == Action::program)
                load (events[nextSet].note);
        std::copy (params.begin(), params.end(), engine->params);

        int done = 0;
        while (next < events.size())
        {
            // Position within this block. At 48 kHz in blocks of 256, the note at 0.010 s is
            // sample 480: in the block starting at 256 the offset is 224, so 224 samples are
            // rendered, the note starts, and the remaining 32 follow.
            const int offset = at[next] - start;
            if (offset >= n)
                break;
            // Events on the same sample find offset equal to done and are applied back to back,
            // with no empty process call between them.
            if (offset > done)
            {
                engine->process (out.left.data() + start + done, out.right.data() + start + done, offset - done);
                done = offset;
            }
            // Set and program events pass through here too. They cut the block at their sample,
            // but apply does nothing for them, as their values were taken at the block start.
            apply (*engine, events[next++]);
        }
        if (done < n)
            engine->process (out.left.data() + start + done, out.right.data() + start + done, n - done);
    }
    return out;
}

bool same (float a, float b)
{
    // NaN compares unequal even to itself, so it is handled first. Any NaN matches any other,
    // since sign and payload bits may differ between instruction sets.
    if (std::isnan (a) || std::isnan (b))
        return std::isnan (a) && std::isnan (b);
    // Both zeros count as silence; everything else must match to the bit.
    std::uint32_t x, y;
    std::memcpy (&x, &a, 4);
    std::memcpy (&y, &b, 4);
    return x == y || (a == 0.0f && b == 0.0f);
}

// How far a render is from the reference.
constexpr double kMaxErrorDb = -120.0;   // error energy relative to the reference's
constexpr double kMaxSampleError = 1e-5; // of full scale (1.0)

constexpr double kMaxErrorDbThroughGrit = -90.0;

struct Limits
{
    double errorDb = kMaxErrorDb, sampleError = kMaxSampleError;
};

struct Distance
{
    double errorDb = -std::numeric_limits<double>::infinity(); // 10 log10 (sum e^2 / sum r^2)
    double maxError = 0.0;                                     // largest |e|
    size_t worstAt = 0;

    bool within (Limits l = {}) const { return errorDb <= l.errorDb && maxError <= l.sampleError; }
};

Distance distance (const std::vector<float>* reference, const std::vector<float>* actual, int channels)
{
    Distance d;
    double signal = 0.0, error = 0.0;
    for (int c = 0; c < channels; ++c)
        for (size_t i = 0; i < reference[c].size(); ++i)
        {
            const float r = reference[c][i], a = actual[c][i];
            const double e = same (r, a)                              ? 0.0
                             : std::isfinite (r) && std::isfinite (a) ? (double) a - (double) r
                                                                      : HUGE_VAL;
            if (std::isfinite (r))
                signal += (double) r * (double) r;
            error += e * e;
            if (std::abs (e) > d.maxError)
            {
                d.maxError = std::abs (e);
                d.worstAt = i;
            }
        }
    if (error > 0.0)
        d.errorDb = signal > 0.0 ? 10.0 * std::log10 (error / signal) : HUGE_VAL;
    return d;
}

Distance distance (const Output& reference, const Output& actual)
{
    const std::vector<float> r[] = {reference.left, reference.right};
    const std::vector<float> a[] = {actual.left, actual.right};
    return distance (r, a, 2);
}

struct Row
{
    Patch patch;
    std::vector<Event> extra; // added to the performance
};

std::vector<Row> rows()
{
    std::vector<Row> r;
    // One row per factory preset, placed first. Adding a preset shifts the index of each row after
    // it, and with it that row's rate and block pairs and the number in its WAV names.
    for (int i = 0; i < (int) presets().size(); ++i)
        r.push_back ({{std::string ("preset ") + presets()[(size_t) i].name, i, {}}, {}});

    const char* waves[] = {"SAW", "PULSE", "TRI", "SINE", "VOX", "METAL"};
    // The second oscillator plays the wave three places on, so SAW meets SINE, PULSE meets VOX,
    // TRI meets METAL and the reverse: both oscillators go through all six. Shape 0.0005 lies
    // below the 0.001 at which TRI and SINE begin to fold.
    for (int w = 0; w < 6; ++w)
        for (float shape : {0.0005f, 0.35f, 1.0f})
            r.push_back ({{std::string ("osc1 ") + waves[w] + " shape " + std::to_string (shape),
                           -1,
                           {{"o1wave", (float) w},
                            {"o1shape", shape},
                            {"o2wave", (float) ((w + 3) % 6)},
                            {"o2shape", 1.0f - shape},
                            {"lpw", 0.3f},
                            {"lshape", 1.0f}}},
                          {}});

    // The setting is the number of copies minus one. Spread grows with it: 0.1, 0.35, 0.6, 0.85.
    for (int n = 0; n < 4; ++n)
        r.push_back ({{"unison " + std::to_string (n + 1),
                       -1,
                       {{"unison", (float) n}, {"spread", 0.25f * (float) n + 0.1f}, {"o2oct", 3.0f}}},
                      {}});
    // Octave setting 0 is two down and 3 is one up, so oscillator 2 runs 43 semitones above
    // oscillator 1, about 12 cycles to each one, and is restarted by sync in mid-cycle.
    r.push_back (
        {{"sync, semi +7, octave -2", -1, {{"sync", 1.0f}, {"o2semi", 7.0f}, {"o2oct", 3.0f}, {"o1oct", 0.0f}}}, {}});
    r.push_back (
        {{"fm, ring, sub, noise", -1, {{"fm", 0.7f}, {"ring", 0.5f}, {"sub", 0.6f}, {"noise", 0.4f}, {"o2wave", 3.0f}}},
         {}});
    // Phase modulation counts as off up to 0.0005, so these moves switch it on at 0.2 s and off
    // again at 0.45 s while notes sound.
    r.push_back ({{"fm moved across its threshold", -1, {{"fm", 0.0f}, {"o2wave", 5.0f}}},
                  {{0.2, Action::set, 0, 0.4f, "fm"}, {0.45, Action::set, 0, 0.0f, "fm"}}});

    const char* types[] = {"LP24", "LP12", "BP", "HP"};
    for (int f = 0; f < 4; ++f)
        r.push_back ({{std::string ("filter ") + types[f] + " driven and modulated",
                       -1,
                       {{"ftype", (float) f},
                        {"cutoff", 400.0f},
                        {"reso", 0.85f},
                        {"fdrive", 0.9f},
                        {"fenv", -0.6f},
                        {"fkey", 1.0f},
                        {"fvel", 0.8f},
                        {"lfilt", 0.7f},
                        {"fa", 0.02f},
                        {"fd", 0.1f},
                        {"fs", 0.2f},
                        {"fr", 0.05f}}},
                      {{0.25, Action::set, 0, 9000.0f, "cutoff"}, {0.3, Action::set, 0, 0.1f, "reso"}}});
    // Both moves share one time and so land in the same block at any block size: cutoff and
    // envelope amount go from top to bottom together.
    r.push_back (
        {{"filter at its limits", -1, {{"cutoff", 20000.0f}, {"fenv", 1.0f}, {"reso", 1.0f}, {"fdrive", 1.0f}}},
         {{0.2, Action::set, 0, 20.0f, "cutoff"}, {0.2, Action::set, 0, -1.0f, "fenv"}}});
    // The lists end at index 3 for filter types and 5 for waves. Both engines must fall back to
    // the same choice beyond them.
    r.push_back ({{"filter type outside its range", -1, {{"ftype", 7.0f}, {"o1wave", 9.0f}}}, {}});

    const char* shapes[] = {"SIN", "TRI", "SAW", "SQR", "S&H"};
    // S&H matches only if both engines draw the same random values in the same order, so a change
    // to when a voice draws one breaks this row.
    for (int s = 0; s < 5; ++s)
        r.push_back ({{std::string ("LFO ") + shapes[s],
                       -1,
                       {{"lshape", (float) s},
                        {"lrate", 18.0f},
                        {"lpitch", 0.6f},
                        {"lpw", 0.8f},
                        {"lfilt", 0.5f},
                        {"ldelay", 0.1f}}},
                      {}});
    // Takes settings 1, 4 and 7. The phrase's tempo change at 0.25 s falls inside each of these
    // renders.
    for (int sync = 1; sync <= 8; sync += 3)
        r.push_back (
            {{"LFO sync " + std::to_string (sync), -1, {{"lsync", (float) sync}, {"lpitch", 0.4f}, {"lshape", 2.0f}}},
             {}});

    const char* modes[] = {"POLY", "MONO", "LEGATO"};
    for (int m = 0; m < 3; ++m)
        r.push_back ({{std::string ("glide ") + modes[m],
                       -1,
                       {{"vmode", (float) m}, {"glide", 0.04f}, {"ldelay", 0.02f}, {"lpitch", 0.2f}}},
                      {}});
    // Switches to LEGATO at 0.1 s, after the chord has filled the voices, so the change meets many
    // sounding notes.
    r.push_back ({{"mode changed while playing", -1, {}}, {{0.1, Action::set, 0, 2.0f, "vmode"}}});
    // The hard stop at 0.55 s falls between the last note's start at 0.54 s and its release at
    // 0.56 s, so that release arrives after the voices were cut.
    r.push_back ({{"envelopes moved while held", -1, {{"aa", 0.001f}, {"as", 0.2f}, {"ar", 0.02f}}},
                  {{0.05, Action::set, 0, 0.9f, "as"},
                   {0.15, Action::set, 0, 0.005f, "ad"},
                   {0.4, Action::set, 0, 2.0f, "ar"},
                   {0.55, Action::allOffHard}}});
    r.push_back ({{"amp velocity and volume", -1, {{"avel", 1.0f}, {"volume", 12.0f}}},
                  {{0.3, Action::set, 0, -30.0f, "volume"}}});

    // Effects: grit, ensemble, every echo mode and reverb type, tails into silence.
    for (int mode = 0; mode < 3; ++mode)
        r.push_back ({{"echo mode " + std::to_string (mode),
                       -1,
                       {{"dmode", (float) mode},
                        {"dmix", 0.6f},
                        {"dfb", 0.9f},
                        {"dsync", 0.0f},
                        {"dtime", 60.0f},
                        {"crush", 0.4f}}},
                      {{0.3, Action::set, 0, 25.0f, "dtime"}, {0.5, Action::set, 0, 0.0f, "dmix"}}});
    // The mix drops to 0 at 0.5 s with the reverb still ringing, and the phrase goes on with new
    // notes after that.
    for (int type = 0; type < 4; ++type)
        r.push_back ({{"reverb type " + std::to_string (type),
                       -1,
                       {{"rtype", (float) type},
                        {"rmix", 0.7f},
                        {"rdecay", 0.5f},
                        {"rpre", 0.0f},
                        {"ens", 1.0f},
                        {"ensrate", 6.0f}}},
                      {{0.3, Action::set, 0, 250.0f, "rpre"}, {0.5, Action::set, 0, 0.0f, "rmix"}}});
    // Needs at least 27 factory presets, because load indexes the list without a check.
    r.push_back ({{"programs changed while playing", 0, {}},
                  {{0.15, Action::program, 5}, {0.3, Action::program, 17}, {0.45, Action::program, 26}}});
    r.push_back ({{"effects off", -1, {{"ens", 0.0f}, {"rmix", 0.0f}, {"dmix", 0.0f}}}, {}});

    // A sum that is not finite: the guard silences every voice for a sample.
    r.push_back ({{"non-finite guard", -1, {}},
                  {{0.12, Action::set, 0, std::numeric_limits<float>::infinity(), "o1level"},
                   {0.13, Action::set, 0, 0.8f, "o1level"}}});
    return r;
}

// The grit a row plays through at most: its patch, its preset and every program
// or setting it changes to. Grit quantizes to steps of 2^-(15 - 11 crush).
float gritOf (const Row& row)
{
    float grit = 0.0f;
    auto fromPreset = [&grit] (int preset)
    {
        if (preset >= 0)
            for (const auto& v : presets()[(size_t) preset].values)
                if (std::string (v.id) == "crush")
                    grit = std::max (grit, v.value);
    };
    fromPreset (row.patch.preset);
    for (const auto& v : row.patch.values)
        if (std::string (v.id) == "crush")
            grit = std::max (grit, v.value);
    for (const auto& e : row.extra)
        if (e.action == Action::program)
            fromPreset (e.note);
        else if (e.action == Action::set && std::string (e.id) == "crush")
            grit = std::max (grit, e.value);
    return grit;
}

Limits limitsFor (const Row& row)
{
    const float grit = gritOf (row);
    if (grit <= 0.001f) // grit's own threshold: off
        return {};
    return {kMaxErrorDbThroughGrit, std::exp2 (-(15.0 - 11.0 * (double) grit))};
}

const std::vector<Row>& table()
{
    static const std::vector<Row> t = rows();
    return t;
}

// A case name from a row's: letters and digits, the rest as single underscores.
std::string caseName (size_t index)
{
    std::string name = "r" + std::to_string (index) + "_";
    for (char c : table()[index].patch.name)
        if (std::isalnum ((unsigned char) c))
            name += c;
        else if (name.back() != '_')
            name += '_';
    while (name.back() == '_')
        name.pop_back();
    return name;
}

void writeArtefacts (size_t row, const char* what, const Output& expected, const Output& actual, Timing t)
{
    const std::string name = std::string (VELK_ARTEFACT_DIR) + "/identical-" + std::to_string (row) + "-" + what;
    test::writeWav (name + "-expected.wav", expected.left, &expected.right, (float) t.rate);
    test::writeWav (name + "-actual.wav", actual.left, &actual.right, (float) t.rate);
}

class IdenticalOutput : public ::testing::TestWithParam<size_t>
{
};

// Each row at two of the twelve rate and block pairs (all pairs are covered): the
// reference rendered once per pair, the engine on every instruction set at the
// first pair (all must agree to the bit) and on the widest at the second.
TEST_P (IdenticalOutput, SameOnEveryInstructionSetAndCloseToTheReference)
{
    const auto targets = simd::availableTargets();
    ASSERT_FALSE (targets.empty());
    const size_t i = GetParam();
    const auto& row = table()[i];
    const auto events = performance (row.extra);
    const Limits limits = limitsFor (row);
    Distance worst;
    for (int pass = 0; pass < 2; ++pass)
    {
        const Timing t = kTimings[pass == 0 ? (int) i % kNumTimings : (int) (i * 5 + 7) % kNumTimings];
        const std::string where = " at " + std::to_string ((int) t.rate) + " Hz, block " + std::to_string (t.block);
        const Output expected = render<reference::Engine> (row.patch, events, t);
        Output widest;
        for (size_t which = 0; which < (pass == 0 ? targets.size() : 1); ++which)
        {
            const simd::ScopedTarget only (targets[which]);
            const Output actual = render<Engine> (row.patch, events, t);
            if (which == 0)
            {
                widest = actual;
                const Distance d = distance (expected, actual);
                if (! d.within (limits))
                    writeArtefacts (i, "reference", expected, actual, t);
                EXPECT_TRUE (d.within (limits))
                    << row.patch.name << where << " on " << simd::targetName (targets[0]) << ": error " << d.errorDb
                    << " dB re the reference's energy (at most " << limits.errorDb << "), largest sample error "
                    << d.maxError << " at sample " << d.worstAt << " (at most " << limits.sampleError << ")";
                if (d.errorDb > worst.errorDb)
                    worst.errorDb = d.errorDb;
                worst.maxError = std::max (worst.maxError, d.maxError);
                continue;
            }
            size_t bad = 0;
            while (bad < widest.left.size() && same (widest.left[bad], actual.left[bad]) &&
                   same (widest.right[bad], actual.right[bad]))
                ++bad;
            if (bad < widest.left.size())
                writeArtefacts (i, simd::targetName (targets[which]), widest, actual, t);
            ASSERT_EQ (bad, widest.left.size())
                << row.patch.name << where << ": " << simd::targetName (targets[which]) << " differs from "
                << simd::targetName (targets[0]) << " first at sample " << bad << " ("
                << (bad < actual.left.size() ? actual.left[bad] : 0.0f) << " against "
                << (bad < widest.left.size() ? widest.left[bad] : 0.0f) << ")";
        }
    }
    std::printf ("[ distance ] %-48s %8.1f dB, max sample error %.3g%s\n", row.patch.name.c_str(), worst.errorDb,
                 worst.maxError, limits.errorDb > kMaxErrorDb ? " (through grit)" : "");
}

INSTANTIATE_TEST_SUITE_P (Rows, IdenticalOutput, ::testing::Range<size_t> (0, table().size()),
                          [] (const ::testing::TestParamInfo<size_t>& row) { return caseName (row.param); });

// The distance tells rounding from a changed formula: a 440 Hz tone through a
// one-pole low-pass, once with the library's sine, once with the lane sine and
// once with a parabola in its place (a few percent off at most).
TEST (IdenticalOutputDistance, PassesRoundingAndFailsAChangedFormula)
{
    const int n = 48000;
    std::vector<float> library[1], lane[1], parabola[1];
    float l = 0.0f, m = 0.0f, p = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float phase = frac (440.0f * (float) i / 48000.0f);
        const float x = kTwoPi * phase;
        const float u = 2.0f * phase - 1.0f; // -1..1 over the cycle
        const float bent = -4.0f * u * (1.0f - std::abs (u));
        l += (0.5f * std::sin (x) - l) * 0.3f;
        m += (0.5f * tinmoor::lanemath::sin (x) - m) * 0.3f;
        p += (0.5f * bent - p) * 0.3f;
        library[0].push_back (l);
        lane[0].push_back (m);
        parabola[0].push_back (p);
    }
    const Distance rounding = distance (library, lane, 1);
    EXPECT_TRUE (rounding.within()) << rounding.errorDb << " dB, max " << rounding.maxError;
    const Distance changed = distance (library, parabola, 1);
    EXPECT_FALSE (changed.within()) << changed.errorDb << " dB, max " << changed.maxError;
    EXPECT_GT (changed.errorDb, -60.0); // far beyond the threshold, not near it
}

} // namespace
