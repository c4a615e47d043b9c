/*
 * Renders a MIDI file to a WAV file through the plugin's own processor, block by block, the way a
 * host would drive it. run turns arguments into an exit code and hands the work to renderFile,
 * which gathers everything into a Plan before it touches the disk, then sets up the processor and
 * lets play feed the writer. The TempoHead is shared: play moves it on before each block and the
 * processor holds a pointer to it. A caught signal is only a flag that play looks at between
 * blocks. Output goes to a temporary file, so a failed or stopped render leaves an existing target
 * as it was.
 */
#include "render/Render.h"

#include "plugin/StateReader.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace velk::render
{
namespace
{
// Cap on the until-silent tail, for a sound that never falls below the silence level; a tail given
// in seconds is not bound by it.
constexpr double kMaxTailSeconds = 30.0;
constexpr double kSilenceHoldSeconds = 0.5;
// -90 dB as a linear amplitude, about 0.0000316. Not constexpr, as std::pow is not portably usable
// in a constant expression.
const float kSilenceLevel = std::pow (10.0f, -90.0f / 20.0f);

// The tempo the file's tempo map gives at the block being rendered.
struct TempoHead : juce::AudioPlayHead
{
    double bpm = 120.0;
    juce::int64 samplePosition = 0;
    double sampleRate = 48000.0;

    // Answers from the fields as they stand at the call, so they must be current before
    // processBlock runs. Sample 96000 at 48000 Hz reads as 2 seconds.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeInSamples (samplePosition);
        info.setTimeInSeconds ((double) samplePosition / sampleRate);
        info.setIsPlaying (true);
        return info;
    }
};

// The floor keeps log10 away from zero: full silence gives -200 dB, the same figure Result starts
// with.
float toDb (float x) { return 20.0f * std::log10 (std::max (x, 1.0e-10f)); }

// Draws on stderr, so redirected standard output holds only the result line, and draws nothing
// when stderr is not a terminal. The drawn flag records whether a bar is on the line and needs
// completing or clearing.
class ProgressBar
{
public:
    explicit ProgressBar (bool enabled) : show (enabled && isatty (STDERR_FILENO) != 0) {}
    // Stopped early (an error): the line is cleared.
    ~ProgressBar()
    {
        // The longest bar is 48 characters, so 60 blanks cover it.
        if (drawn)
            std::cerr << "\r" << std::string (60, ' ') << "\r" << std::flush;
    }

    // Done, whether the tail ended early or not: the bar shows 100 % and stays.
    void finish()
    {
        if (drawn)
        {
            // Drawn directly, past the rate limit in update, which could swallow the last step.
            draw (1.0);
            std::cerr << std::endl;
            // Keeps the destructor from wiping the finished bar.
            drawn = false;
        }
    }

    void update (double fraction)
    {
        if (! show)
            return;
        const auto now = std::chrono::steady_clock::now();
        // No bar in the first second, so short renders leave the terminal alone; after that at
        // most ten redraws a second.
        if (now - start < std::chrono::seconds (1) || now - last < std::chrono::milliseconds (100))
            return;
        last = now;
        draw (fraction);
    }

private:
    void draw (double fraction)
    {
        const int width = 40;
        // The limit matters beyond looks: a count outside 0 to 40 would turn into a huge string
        // length in the casts below. A fraction of 0.5 fills 20 places.
        const int filled = juce::jlimit (0, width, (int) (fraction * width));
        std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '.') << "] "
                  << juce::jlimit (0, 100, (int) (fraction * 100.0)) << " %" << std::flush;
        drawn = true;
    }

    bool show, drawn = false;
    // last is initialised from start, so start must stay declared before it.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), last = start;
};

// A parameter's breakpoints with its index and plain values.
struct Moves
{
    int index = -1;
    // In time order, with at least one entry; automated reads the front without asking.
    std::vector<std::pair<double, float>> points; // seconds, plain value
};

// The value an automation has at a time: straight between its breakpoints, the
// first before the first and the last after the last.
float automated (const Moves& m, double seconds)
{
    // Also settles that any later match has a breakpoint before it.
    if (seconds <= m.points.front().first)
        return m.points.front().second;
    // The first breakpoint after the time ends the segment, so t0 <= seconds < t1 and the division
    // is never by zero. With (0 s, 0) and (2 s, 10), 0.5 s gives 2.5. Two breakpoints at one time
    // in mid-curve make a jump, and the later one holds from that time on.
    for (size_t k = 1; k < m.points.size(); ++k)
        if (seconds < m.points[k].first)
        {
            const auto& [t0, v0] = m.points[k - 1];
            const auto& [t1, v1] = m.points[k];
            return (float) ((double) v0 + ((double) v1 - v0) * (seconds - t0) / (t1 - t0));
        }
    return m.points.back().second;
}

// Everything a render needs, read and checked before anything is written.
struct Plan
{
    Song song;
    int preset = 0;
    std::vector<std::pair<int, float>> settings; // index, plain value
    std::vector<Moves> moves;
    std::vector<std::pair<juce::int64, int>> programAt; // sample, preset
    juce::MemoryBlock state;
};

// ---- reading

juce::String readPlan (const Options& options, Plan& plan, juce::StringArray& notes)
{
    if (auto error = readSong (options.input, plan.song); error.isNotEmpty())
        return error;

    // A valid file can still place its last note months away: the length is
    // checked here, before the output is touched.
    const double tail = std::max (options.tailSeconds, 0.0);
    // An until-silent tail counts as 0 here, since its length is not known yet; play cuts it at
    // the limit instead. With a limit of 3600 s, a song of 3590 s passes with that tail but is
    // refused with a fixed tail of 20 s.
    if (plan.song.endSeconds + tail > options.maxSeconds)
        return options.input.getFullPathName() + " lasts " + juce::String (plan.song.endSeconds, 1) +
               " s to its last event" + (tail > 0.0 ? " plus a tail of " + juce::String (tail, 1) + " s" : "") +
               ", longer than the " + juce::String (options.maxSeconds, 1) +
               " s a render may last; raise the limit with --max-length SECONDS";

    if (auto error = findPreset (options.preset, plan.preset); error.isNotEmpty())
        return error;

    for (const auto& [id, text] : options.sets)
    {
        int index = -1;
        float value = 0.0f;
        juce::String note;
        if (auto error = resolveValue (id, text, index, value, note); error.isNotEmpty())
            return error;
        if (note.isNotEmpty())
            notes.add (note);
        // Kept in the order given and applied in that order, so the last setting of a parameter
        // wins.
        plan.settings.emplace_back (index, value);
    }

    for (const auto& automation : options.automations)
    {
        Moves m;
        for (const auto& [seconds, text] : automation.points)
        {
            float value = 0.0f;
            juce::String note;
            // Each breakpoint's text is resolved on its own, which also writes the index; the id
            // is the same throughout, so the index is too.
            if (auto error = resolveValue (automation.id, text, m.index, value, note); error.isNotEmpty())
                return "--automate: " + error;
            if (note.isNotEmpty())
                notes.add (note);
            m.points.emplace_back (seconds, value);
        }
        plan.moves.push_back (m);
    }

    for (const auto& change : options.programChanges)
    {
        int preset = -1;
        if (auto error = findPreset (change.program, preset); error.isNotEmpty())
            return "--program-at: " + error;
        // Seconds become samples at the render rate: 1.5 s at 44100 Hz is sample 66150.
        plan.programAt.emplace_back ((juce::int64) std::llround (change.seconds * options.rate), preset);
    }
    // play walks this list with one forward index, so it must be in time order. The stable sort
    // keeps changes on the same sample in the order given, and the last of them is the one left
    // selected.
    std::stable_sort (plan.programAt.begin(), plan.programAt.end(),
                      [] (const auto& a, const auto& b) { return a.first < b.first; });

    if (options.state != juce::File())
    {
        if (! options.state.existsAsFile() || ! options.state.loadFileAsData (plan.state))
            return "cannot read state file " + options.state.getFullPathName();
        // Checked here because setStateInformation returns nothing and could not report a wrong
        // file later.
        if (! velk::plugin::isStateBlob (plan.state.getData(), (int) plan.state.getSize()))
            return options.state.getFullPathName() + " is not an Ashen Velk state file";
    }
    return {};
}

// The same file under any name (a link, another path to it), not only the same text.
bool sameFile (const juce::File& a, const juce::File& b)
{
    // stat follows links, and device plus inode identify the file itself. An output that does not
    // exist yet fails stat and so counts as different.
    struct stat sa = {}, sb = {};
    return ::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Looks without writing. The comparison with the inputs comes first, as replacing the target would
// destroy the file it was rendered from.
juce::String checkOutput (const Options& options)
{
    const auto path = options.output.getFullPathName();
    for (const auto& [file, what] : {std::pair<juce::File, const char*>{options.input, "the input MIDI file"},
                                     std::pair<juce::File, const char*>{options.state, "the state file"}})
        if (file != juce::File() && sameFile (file, options.output))
            return "the output " + path + " is " + what + "; write the WAV file under another name";
    if (options.output.isDirectory())
        return "cannot write output file " + path + ": it is a folder";
    if (! options.output.getParentDirectory().isDirectory())
        return "cannot write output file " + path + ": no such folder";
    // The folder must be writable even when the output exists, because the temporary file is
    // created beside it and then moved over it.
    if (! options.output.getParentDirectory().hasWriteAccess() ||
        (options.output.exists() && ! options.output.hasWriteAccess()))
        return "cannot write output file " + path + ": permission denied";
    return {};
}

// ---- playing

// Set from a signal handler: Ctrl-C, a closed terminal and a polite kill all end
// the render the same way, and its unfinished file is removed.
volatile std::sig_atomic_t caughtSignal = 0;
// Does nothing but store the number, as little else is allowed in a signal handler; the loop in
// play does the reacting.
void onSignal (int signal) { caughtSignal = signal; }

// Holds the handlers for the length of one render and then puts back what the caller had
// installed.
class SignalGuard
{
public:
    SignalGuard()
    {
        // A signal left from an earlier render in the same process would otherwise stop this one
        // before its first block.
        caughtSignal = 0;
        for (size_t i = 0; i < std::size (kSignals); ++i)
            previous[i] = std::signal (kSignals[i], onSignal);
    }
    ~SignalGuard()
    {
        for (size_t i = 0; i < std::size (kSignals); ++i)
            std::signal (kSignals[i], previous[i]);
    }
    // A copy would put the previous handlers back twice, the first time while a render still
    // relies on these.
    SignalGuard (const SignalGuard&) = delete;
    SignalGuard& operator= (const SignalGuard&) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    void (*previous[std::size (kSignals)]) (int) = {};
};

// A parameter set to a plain value as a host sets it.
void setPlainValue (VelkProcessor& processor, int index, float value)
{
    // index counts in the processor's own parameter list. Hosts speak in 0 to 1, so the plain
    // value is converted before it is set.
    auto* param = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// The processor set up as a host would: play head, rate, block, preset, state,
// then the settings.
std::unique_ptr<VelkProcessor> makeProcessor (const Options& options, const Plan& plan, TempoHead& head)
{
    std::unique_ptr<VelkProcessor> processor (dynamic_cast<VelkProcessor*> (createPluginFilter()));
    head.sampleRate = options.rate;
    // The first tempo applies from the start, whatever its time; a file without any gets 120.
    head.bpm = plan.song.tempos.empty() ? 120.0 : plan.song.tempos.front().bpm;
    processor->setPlayHead (&head);
    processor->setPlayConfigDetails (0, 2, options.rate, options.block);
    processor->setNonRealtime (true);
    // Comes after the play head, the channel layout and the offline flag, so all three are in
    // place when the processor prepares.
    processor->prepareToPlay (options.rate, options.block);
    processor->getEngine().smoothTransitions = options.smoothTransitions;

    processor->setCurrentProgram (plan.preset);
    if (plan.state.getSize() > 0)
        processor->setStateInformation (plan.state.getData(), (int) plan.state.getSize());
    // Last, so that single settings land on top of the preset and the state.
    for (const auto& [index, value] : plan.settings)
        setPlainValue (*processor, index, value);
    return processor;
}

// Running totals from which renderFile works out length, peak and RMS. samples doubles as the play
// position.
struct Played
{
    juce::int64 samples = 0;
    float peak = 0.0f;
    double sumSquares = 0.0;
};

// Block by block as a host plays: program changes and automation between blocks,
// MIDI at its sample. Ends after the tail, at the length limit, or at a signal.
Played play (VelkProcessor& processor, TempoHead& head, const Options& options, const Plan& plan,
             juce::AudioFormatWriter& writer, const std::function<void (double)>& progress)
{
    const auto& events = plan.song.events;
    const auto& tempos = plan.song.tempos;
    const auto lastEventSample = (juce::int64) std::llround (plan.song.endSeconds * options.rate);
    const bool untilSilent = options.tailSeconds < 0.0;
    const double tail = untilSilent ? kMaxTailSeconds : options.tailSeconds;
    // The earlier of tail end and length limit. A 10 s song with an until-silent tail at 48000 Hz
    // ends by sample 1920000, which is 40 s, unless the limit comes first.
    const auto endSample = std::min (lastEventSample + (juce::int64) std::llround (tail * options.rate),
                                     (juce::int64) std::llround (options.maxSeconds * options.rate));
    const auto silenceHold = (juce::int64) std::llround (kSilenceHoldSeconds * options.rate);

    juce::AudioBuffer<float> buffer (2, options.block);
    juce::MidiBuffer midi;
    int nextEvent = 0;
    size_t nextTempo = 0, nextProgram = 0;
    juce::int64 quietRun = 0;
    Played played;
    // A reference, so the returned sample count is right however the loop ends.
    auto& position = played.samples;
    ProgressBar bar (true);

    while (position < endSample && caughtSignal == 0)
    {
        // The last block is cut to fit: 1000 samples in blocks of 512 run as 512 and 488.
        const int n = (int) std::min ((juce::int64) options.block, endSample - position);

        // A program change acts at the start of the block it falls in: with blocks of 512, one at
        // sample 700 is made before sample 512 is rendered.
        while (nextProgram < plan.programAt.size() && plan.programAt[nextProgram].first < position + n)
            processor.setCurrentProgram (plan.programAt[nextProgram++].second);
        // After the program changes, so an automated parameter keeps its curve when a preset is
        // loaded. The value is taken at the block's start and holds for the whole block.
        for (const auto& m : plan.moves)
            setPlainValue (processor, m.index, automated (m, (double) position / options.rate));
        // Unlike program changes, a tempo waits for the first block starting at or after it: one
        // at sample 700 counts from 1024. If several have passed, the last one stays.
        while (nextTempo < tempos.size() && tempos[nextTempo].seconds * options.rate <= (double) position)
            head.bpm = tempos[nextTempo++].bpm;
        head.samplePosition = position;

        midi.clear();
        // Events are sorted, so the first one past this block ends the search and is met again
        // next time. Earlier blocks have used up everything before position, so offsets stay
        // within 0 to n - 1: sample 600 in the block from 512 gets 88.
        while (nextEvent < events.getNumEvents())
        {
            const auto& message = events.getEventPointer (nextEvent)->message;
            const auto at = (juce::int64) std::llround (message.getTimeStamp() * options.rate);
            if (at >= position + n)
                break;
            midi.addEvent (message, (int) (at - position));
            ++nextEvent;
        }

        // n never exceeds the size allocated at the start, so this only changes the length and
        // does not reallocate.
        buffer.setSize (2, n, false, false, true);
        processor.processBlock (buffer, midi);
        writer.writeFromAudioSampleBuffer (buffer, 0, n);

        for (int i = 0; i < n; ++i)
        {
            const float l = buffer.getSample (0, i), r = buffer.getSample (1, i);
            const float a = std::max (std::abs (l), std::abs (r));
            played.peak = std::max (played.peak, a);
            // The mean of both channels' squares, so dividing by the sample count alone gives the
            // RMS over both.
            played.sumSquares += 0.5 * ((double) l * l + (double) r * r);
            // Counts across block borders and only from the last event on, so a rest within the
            // song cannot end the render. One louder sample on either channel starts it again.
            quietRun = (a < kSilenceLevel && position + i >= lastEventSample) ? quietRun + 1 : 0;
        }
        position += n;

        if (progress)
            progress ((double) position / (double) endSample);
        bar.update ((double) position / (double) endSample);
        // Tested only between blocks, so the hold is rounded up to a block's end and the quiet
        // stretch stays in the file.
        if (untilSilent && position >= lastEventSample && quietRun >= silenceHold)
            break;
    }
    // After a signal the bar is left unfinished, and its destructor clears the line.
    if (caughtSignal == 0)
        bar.finish();
    return played;
}
} // namespace

juce::StringArray warnings (const Options& options)
{
    juce::StringArray list;
    // The comparison ignores case, so song.WAV raises no warning.
    if (options.output != juce::File() && ! options.output.hasFileExtension ("wav"))
        list.add ("the output " + options.output.getFullPathName() +
                  " does not end in .wav; it will hold WAV data all the same");
    return list;
}

Result renderFile (const Options& options, const std::function<void (double)>& progress)
{
    Result result;
    // Moves the result out, notes and signal included, so its value must be returned at once and
    // result not used again.
    auto fail = [&result] (const juce::String& message)
    {
        result.error = message;
        result.processor.reset();
        return std::move (result);
    };

    // ---- reading: the input, the settings and the output's place, all before anything is written
    Plan plan;
    if (auto error = readPlan (options, plan, result.notes); error.isNotEmpty())
        return fail (error);
    if (auto error = checkOutput (options); error.isNotEmpty())
        return fail (error);

    // ---- writing: to a temporary file that replaces the target only when complete
    const SignalGuard signals;
    const auto outputName = options.output.getFullPathName();
    // Declared after the signal guard and so destroyed before it: the unfinished file is deleted
    // while the handlers are still in place.
    juce::TemporaryFile temp (options.output);
    // Created explicitly because this call gives a reason for a failure, which the stream below
    // does not.
    if (const auto created = temp.getFile().create(); created.failed())
        return fail ("cannot write output file " + outputName + ": " + created.getErrorMessage().toLowerCase());
    std::unique_ptr<juce::OutputStream> stream (temp.getFile().createOutputStream().release());
    if (stream == nullptr)
        return fail ("cannot write output file " + outputName);
    // Any text other than 16 or 24 means 32.
    const int bits = options.bits == "16" ? 16 : options.bits == "24" ? 24 : 32;
    juce::WavAudioFormat wav;
    // The writer takes over the stream only if it is made; on failure the unique_ptr still frees
    // it.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), options.rate, 2, bits, {}, 0));
    if (writer == nullptr)
        return fail ("cannot write output file " + outputName);
    stream.release(); // the writer owns it now

    // ---- playing
    TempoHead head;
    auto processor = makeProcessor (options, plan, head);
    const auto played = play (*processor, head, options, plan, *writer, progress);
    // Destroying the writer completes the WAV header and closes the file, which must happen before
    // the file is moved into place.
    writer.reset();
    if (caughtSignal != 0)
    {
        // Set before fail, which moves the result away.
        result.signal = caughtSignal;
        return fail ("interrupted; nothing was written");
    }
    // The first moment the target itself changes.
    if (! temp.overwriteTargetFileWithTemporary())
        return fail ("cannot write output file " + outputName);

    result.seconds = (double) played.samples / options.rate;
    result.peakDb = toDb (played.peak);
    // At least 1, so an empty render gives -200 dB and not 0 / 0.
    result.rmsDb = toDb ((float) std::sqrt (played.sumSquares / (double) std::max<juce::int64> (played.samples, 1)));
    // head ends with this function while the processor lives on in the result, so the pointer must
    // not stay behind.
    processor->setPlayHead (nullptr);
    result.processor = std::move (processor);
    return result;
}

// Exit codes: 0 for success or an information request, 1 for a failed render, 2 for bad arguments,
// 128 plus the number for a signal. When several information requests are given, the first one
// tested here is answered alone.
int run (const juce::StringArray& args, const std::function<void (double)>& progress)
{
    Options options;
    const auto error = parseArguments (args, options);
    if (error.isNotEmpty())
    {
        std::cerr << "ashen-velk-render: error: " << error << std::endl;
        return 2;
    }
    if (options.help)
    {
        std::cout << usage();
        return 0;
    }
    if (options.version)
    {
        std::cout << "ashen-velk-render " << JucePlugin_VersionString << "\n";
        return 0;
    }
    if (options.listPresets)
    {
        std::cout << presetList();
        return 0;
    }
    if (options.listParams)
    {
        std::cout << parameterList();
        return 0;
    }

    for (const auto& warning : warnings (options))
        std::cerr << "ashen-velk-render: warning: " << warning << std::endl;
    const auto result = renderFile (options, progress);
    // Printed before the error is looked at, since a failed render still carries the notes
    // gathered up to that point.
    for (const auto& note : result.notes)
        std::cerr << "ashen-velk-render: note: " << note << std::endl;
    if (result.error.isNotEmpty())
    {
        std::cerr << "ashen-velk-render: error: " << result.error << std::endl;
        // As the shell reports a program a signal ended: Ctrl-C gives 130.
        return result.signal != 0 ? 128 + result.signal : 1;
    }
    std::cout << "Rendered " << juce::String (result.seconds, 2) << " s to " << options.output.getFullPathName()
              << ": peak " << juce::String (result.peakDb, 1) << " dBFS, RMS " << juce::String (result.rmsDb, 1)
              << " dBFS" << std::endl;
    return 0;
}

} // namespace velk::render
