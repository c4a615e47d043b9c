#include "dsp/Echo.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

using tinmoor::echo::Echo;
using tinmoor::echo::Mode;
using tinmoor::echo::Settings;
using velk::test::peak;

namespace
{
constexpr float kRate = 48000.0f;

// A prepared echo and a stereo signal it processes in place, block by block.
struct EchoRig
{
    EchoRig() { echo.prepare (kRate); }

    void run (std::vector<float>& left, std::vector<float>& right, const Settings& p, size_t from = 0,
              size_t to = SIZE_MAX, int block = 256)
    {
        to = std::min (to, left.size());
        for (size_t i = from; i < to; i += (size_t) block)
        {
            const int n = (int) std::min ((size_t) block, to - i);
            echo.process (left.data() + i, right.data() + i, n, p);
        }
    }

    Echo echo;
};

Settings cleanSettings (float timeMs)
{
    Settings p;
    p.mode = Mode::Clean;
    p.timeMs = timeMs;
    p.feedback = 0.0f;
    p.tone = 1.0f;
    p.width = 1.0f;
    p.mix = 0.5f; // dry at unity, wet at full level
    p.active = true;
    return p;
}

size_t argmaxAbs (const std::vector<float>& x, size_t from, size_t to)
{
    size_t best = from;
    for (size_t i = from; i < std::min (to, x.size()); ++i)
        if (std::abs (x[i]) > std::abs (x[best]))
            best = i;
    return best;
}

// Magnitude at f of a one-pole low-pass v += (x - v) * a.
double onePoleLowPass (double a, double f, double rate)
{
    const std::complex<double> z1 = std::polar (1.0, -2.0 * M_PI * f / rate);
    return std::abs (a / (1.0 - (1.0 - a) * z1));
}

// Magnitude at f of a one-pole high-pass (input minus the low-pass state).
double onePoleHighPass (double a, double f, double rate)
{
    const std::complex<double> z1 = std::polar (1.0, -2.0 * M_PI * f / rate);
    return std::abs (1.0 - a / (1.0 - (1.0 - a) * z1));
}

double coefForHz (double hz, double rate) { return 1.0 - std::exp (-2.0 * M_PI * hz / rate); }
} // namespace

TEST (Echo, LinesHoldTheDeepestReadAndTheSharingRoom)
{
    // At the longest time, the right side reads back the time, 1.2 % of it plus
    // 3 ms (width 1), TAPE's 2.4 ms wow with flutter a tenth of it (wow 1) and
    // the 2-sample read offset; the left side lacks the spread. A cubic read
    // takes 4 samples past that, and a second echo sharing the lines runs up to
    // kShareSeconds in the room behind it.
    for (const double rate : {48000.0, 44100.0, 96000.0})
    {
        Echo echo;
        echo.prepare ((float) rate);
        const double t = 2.5 * rate;
        const double wow = 1.1 * 2.4e-3 * rate;
        const double beyond = 2.0 + 4.0 + Echo::kShareSeconds * rate;
        const double need[2] = {t + wow + beyond, 1.012 * t + 0.003 * rate + wow + beyond};
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_GE (echo.lines[c].size(), need[c]) << rate << " Hz, line " << c;
            EXPECT_LE (echo.lines[c].size(), need[c] + 2.0) << "no more than it reads, line " << c;
            EXPECT_EQ (echo.lines[c].writePos, 0);
        }
    }
}

TEST (Echo, SaturationCurves)
{
    struct Row
    {
        const char* what;
        float (*curve) (float) noexcept;
        float in;
        double expected;
    };
    const Row rows[] = {
        {"clean is linear below 0.9", &Echo::satClean, 0.5f, 0.5},
        {"clean is linear below 0.9, negative", &Echo::satClean, -0.85f, -0.85},
        {"clean knee starts at 0.9", &Echo::satClean, 0.9f, 0.9},
        {"clean at 1", &Echo::satClean, 1.0f, 0.9 + 0.1 * std::tanh (1.0)},
        {"clean at -2 is -1", &Echo::satClean, -2.0f, -1.0},
        {"clean never passes 1", &Echo::satClean, 1000.0f, 1.0},
        {"tape at 1", &Echo::satTape, 1.0f, std::tanh (1.6) / 1.6},
        {"tape is odd", &Echo::satTape, -1.0f, -std::tanh (1.6) / 1.6},
        {"tape small signals pass", &Echo::satTape, 0.01f, 0.01},
        {"analog at 1", &Echo::satAnalog, 1.0f, std::tanh (1.15) / 1.15},
        {"analog at -3", &Echo::satAnalog, -3.0f, std::tanh (-3.45) / 1.15},
    };
    for (const auto& row : rows)
        EXPECT_NEAR (row.curve (row.in), row.expected, 2e-5) << row.what;
}

TEST (Echo, CleanImpulseRepeatsOnceWithTheRightSideLater)
{
    // One repeat per side (no feedback). The read sits 2 samples behind the
    // nominal time; the right side adds 1.2 % of the time plus 3 ms (whole
    // samples for these times, so both repeats are single samples). The same
    // holds for an impulse that comes after 5 s of silence, when the writes
    // have gone round the lines more than once.
    for (const size_t start : {(size_t) 0, (size_t) (5 * kRate)})
        for (const float timeMs : {250.0f, 500.0f, 1000.0f, 2500.0f})
        {
            SCOPED_TRACE (std::to_string (timeMs) + " ms, impulse at sample " + std::to_string (start));
            EchoRig rig;
            const size_t t = (size_t) std::lround (timeMs * 0.001 * kRate);
            const size_t leftAt = start + t + 2;
            const size_t rightAt = start + t + (size_t) std::lround (0.012 * t + 0.003 * kRate) + 2;
            std::vector<float> left (rightAt + 4000, 0.0f), right (left.size(), 0.0f);
            left[start] = right[start] = 1.0f;
            rig.run (left, right, cleanSettings (timeMs));

            EXPECT_FLOAT_EQ (left[start], 1.0f) << "dry passes at unity";
            EXPECT_EQ (argmaxAbs (left, start + 1, left.size()), leftAt);
            EXPECT_NEAR (left[leftAt], 1.0f, 1e-5f);
            EXPECT_EQ (argmaxAbs (right, start + 1, right.size()), rightAt);
            EXPECT_NEAR (right[rightAt], 1.0f, 0.01f);

            EXPECT_LT (peak (left, 0, start), 1e-6f) << "silence before the impulse";
            EXPECT_LT (peak (left, start + 1, leftAt), 1e-6f) << "nothing before the repeat";
            EXPECT_LT (peak (left, leftAt + 1), 1e-6f) << "a single repeat";
            EXPECT_LT (peak (right, start + 1, rightAt - 2), 1e-6f);
            EXPECT_LT (peak (right, rightAt + 3), 1e-6f);
        }
}

TEST (Echo, PingAlternatesSidesStartingLeft)
{
    const float timeMs = 100.0f;
    const size_t period = (size_t) std::lround (timeMs * 0.001 * kRate) + 2;

    for (const bool inputLeft : {true, false})
    {
        EchoRig rig;
        Settings p = cleanSettings (timeMs);
        p.mode = Mode::Ping;
        p.feedback = 0.8f;
        std::vector<float> left (6 * period, 0.0f), right (left.size(), 0.0f);
        (inputLeft ? left : right)[0] = 1.0f;
        rig.run (left, right, p);

        for (size_t k = 1; k <= 4; ++k)
        {
            const size_t from = k * period - 20, to = k * period + 500;
            const bool expectLeft = k % 2 == 1;
            const float on = peak (expectLeft ? left : right, from, to);
            const float off = peak (expectLeft ? right : left, from, to);
            EXPECT_GT (on, 0.05f) << "repeat " << k << (inputLeft ? " (left input)" : " (right input)");
            EXPECT_LT (off, 1e-3f * on) << "repeat " << k << (inputLeft ? " (left input)" : " (right input)");
        }
        // The input enters as a mono sum, so the first repeat carries half of it.
        EXPECT_NEAR (left[period], 0.5f, 1e-5f);
    }
}

TEST (Echo, RepeatsPassTheModesToneBand)
{
    // The second repeat is the first one passed once through the feedback path:
    // feedback gain, tone low-pass (base * multiple^tone Hz), then the mode's
    // low-cut. Its spectrum against the first repeat's flat one shows that path.
    struct Row
    {
        Mode mode;
        float tone;
        double lowPassHz, lowCutHz;
    };
    const Row rows[] = {
        {Mode::Clean, 0.0f, 1500.0, 20.0}, {Mode::Clean, 1.0f, 19500.0, 20.0},
        {Mode::Tape, 0.0f, 450.0, 60.0},   {Mode::Tape, 1.0f, 6300.0, 60.0},
        {Mode::Ping, 0.0f, 900.0, 80.0},   {Mode::Ping, 0.5f, 900.0 * std::sqrt (12.0), 80.0},
    };
    const float timeMs = 500.0f;
    const size_t period = (size_t) std::lround (timeMs * 0.001 * kRate) + 2;
    const float feedback = 0.1f; // small enough for every curve to stay linear

    for (const auto& row : rows)
    {
        EchoRig rig;
        Settings p = cleanSettings (timeMs);
        p.mode = row.mode;
        p.tone = row.tone;
        p.feedback = feedback;
        p.wow = 0.0f; // a steady time, so the repeat is a clean impulse response
        std::vector<float> left (3 * period, 0.0f), right (left.size(), 0.0f);
        left[0] = right[0] = 1.0f;
        rig.run (left, right, p);

        // In PING the second repeat is on the right.
        const std::vector<float>& second = row.mode == Mode::Ping ? right : left;
        const double lp = coefForHz (row.lowPassHz, kRate), lc = coefForHz (row.lowCutHz, kRate);
        for (const double hz : {300.0, 1000.0, 3000.0, 8000.0})
        {
            // (In PING the two equal inputs sum to the same impulse on the left.)
            const double expected = feedback * onePoleLowPass (lp, hz, kRate) * onePoleHighPass (lc, hz, kRate);
            const float measured = velk::test::transferAtHz (second, kRate, (float) hz, 2 * period - 4, 3 * period - 4);
            EXPECT_NEAR (measured, expected, 0.02 * expected + 1e-4)
                << "mode " << (int) row.mode << " tone " << row.tone << " at " << hz << " Hz";
        }
    }
}

TEST (Echo, TapeRepeatsWaverInPitchCleanAndPingDoNot)
{
    // A 1 kHz tone heard only through the echo (mix 1). TAPE moves its delay by
    // 0.84 ms at 0.55 Hz and 0.084 ms at 6.3 Hz: the pitch swings by about
    // +-0.29 % and +-0.33 %. A fixed delay keeps the pitch exact.
    struct Row
    {
        Mode mode;
        float wow;
        bool wavers;
    };
    for (const Row row : {Row{Mode::Tape, 0.35f, true}, Row{Mode::Clean, 0.0f, false}, Row{Mode::Ping, 0.0f, false}})
    {
        EchoRig rig;
        Settings p = cleanSettings (300.0f);
        p.mode = row.mode;
        p.wow = row.wow;
        p.mix = 1.0f;
        const size_t n = (size_t) (2.6f * kRate);
        std::vector<float> left (n), right (n);
        for (size_t i = 0; i < n; ++i)
            left[i] = right[i] = (float) std::sin (2.0 * M_PI * 1000.0 * (double) i / kRate);
        rig.run (left, right, p);

        float lo = 1e9f, hi = 0.0f;
        const size_t window = (size_t) (0.02f * kRate);
        for (size_t from = (size_t) (0.5f * kRate); from + window <= n; from += window)
        {
            const float f = velk::test::estimatePitchHz (left, kRate, from, from + window);
            lo = std::min (lo, f);
            hi = std::max (hi, f);
        }
        const float swing = (hi - lo) / 1000.0f;
        if (row.wavers)
            EXPECT_GT (swing, 0.005f) << "mode " << (int) row.mode;
        else
            EXPECT_LT (swing, 2e-4f) << "mode " << (int) row.mode;
    }
}

TEST (Echo, TimeChangesGlideWithTheModesTimeConstant)
{
    struct Row
    {
        Mode mode;
        float seconds;
    };
    for (const Row row : {Row{Mode::Tape, 0.2f}, Row{Mode::Clean, 0.05f}, Row{Mode::Ping, 0.12f}})
    {
        EchoRig rig;
        Settings p = cleanSettings (100.0f);
        p.mode = row.mode;
        std::vector<float> left (1, 0.0f), right (1, 0.0f);
        rig.run (left, right, p);
        EXPECT_FLOAT_EQ (rig.echo.delay.value, 4800.0f) << "the first call starts at the target";

        p.timeMs = 200.0f;
        const size_t n = (size_t) std::lround (row.seconds * kRate);
        left.assign (n, 0.0f);
        right.assign (n, 0.0f);
        rig.run (left, right, p);
        // One time constant covers 1 - 1/e of the way from 4800 to 9600 samples.
        EXPECT_NEAR (rig.echo.delay.value, 4800.0f + 4800.0f * (1.0f - std::exp (-1.0f)), 5.0f)
            << "mode " << (int) row.mode;
    }
}

TEST (Echo, MixZeroFadesTheWetIn20MsAndKeepsTheRepeats)
{
    // A 500 Hz tone through a 100 ms CLEAN echo: the wet is the tone again. When
    // the mix goes to 0 the dry stays at unity and the wet gain falls as exp(-t / 20 ms).
    {
        EchoRig rig;
        const size_t n = (size_t) (0.6f * kRate), off = (size_t) (0.3f * kRate);
        std::vector<float> left (n), right (n), dry (n);
        for (size_t i = 0; i < n; ++i)
            dry[i] = left[i] = right[i] = (float) std::sin (2.0 * M_PI * 500.0 * (double) i / kRate);
        Settings p = cleanSettings (100.0f);
        rig.run (left, right, p, 0, off);
        p.mix = 0.0f;
        p.active = false;
        rig.run (left, right, p, off);

        std::vector<float> wet (n);
        for (size_t i = 0; i < n; ++i)
            wet[i] = left[i] - dry[i];
        const auto ms = [] (float t) { return (size_t) (t * 0.001f * kRate); };
        EXPECT_NEAR (peak (wet, off - ms (20), off), 1.0f, 0.01f) << "full wet before";
        // Peak over one cycle (19..21 ms) of a tone whose envelope is exp(-t / 20 ms).
        // Its largest peak lies between 19 and 20 ms: 0.368 .. 0.387.
        EXPECT_NEAR (peak (wet, off + ms (19), off + ms (21)), std::exp (-19.5f / 20.0f), 0.015f);
        EXPECT_LT (peak (wet, off + ms (150)), std::exp (-7.0f));
    }

    // An impulse already in the line survives a short off period: raised again
    // well before it is due, the repeats come out as if nothing had happened.
    // Sound played while the echo is off does not enter the line.
    {
        const float timeMs = 250.0f;
        const size_t at = (size_t) std::lround (timeMs * 0.001 * kRate) + 2;
        const size_t n = 2 * at + 1000;
        Settings on = cleanSettings (timeMs);
        on.feedback = 0.5f;
        Settings quiet = on;
        quiet.mix = 0.0f;
        quiet.active = false;

        auto render = [&] (const Settings& first, const Settings& second, const Settings& third)
        {
            EchoRig rig;
            std::vector<float> left (n, 0.0f), right (n, 0.0f);
            left[0] = right[0] = 1.0f;
            const size_t a = (size_t) (0.05f * kRate), b = (size_t) (0.1f * kRate);
            rig.run (left, right, first, 0, a);
            rig.run (left, right, second, a, b);
            rig.run (left, right, third, b);
            return left;
        };
        const std::vector<float> steady = render (on, on, on);
        const std::vector<float> paused = render (on, quiet, on);
        const std::vector<float> offAtFirst = render (quiet, quiet, on);

        EXPECT_NEAR (steady[at], 1.0f, 1e-5f);
        EXPECT_NEAR (paused[at], 1.0f, 2e-3f) << "first repeat after a pause";
        EXPECT_GT (peak (steady, at + 500, n), 0.3f);
        EXPECT_NEAR (peak (paused, at + 500, n), peak (steady, at + 500, n), 2e-3f) << "second repeat";
        EXPECT_LT (peak (offAtFirst, 1, n), 1e-6f) << "played while off: never echoed";
    }
}

TEST (Echo, PrepareAtANewRateStartsWithoutAGlide)
{
    EchoRig rig;
    std::vector<float> left (4096, 0.1f), right (4096, 0.1f);
    rig.run (left, right, cleanSettings (40.0f));

    rig.echo.prepare (96000.0f);
    const size_t at = (size_t) std::lround (0.3 * 96000.0) + 2;
    left.assign (at + 100, 0.0f);
    right.assign (at + 100, 0.0f);
    left[0] = 1.0f;
    for (size_t i = 0; i < left.size(); i += 256)
        rig.echo.process (left.data() + i, right.data() + i, (int) std::min ((size_t) 256, left.size() - i),
                          cleanSettings (300.0f));
    // 0.3 s in float lands 0.002 samples off the whole sample: a near-exact read.
    EXPECT_NEAR (left[at], 1.0f, 1e-3f);
    EXPECT_LT (peak (left, 1, at - 1), 1e-6f) << "the old line content is gone";
}
