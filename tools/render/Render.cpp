/*
 * Turns a command line into a rendered WAV file. run parses the arguments, answers the listing
 * options itself and otherwise calls renderFile, which checks the inputs, the values and the
 * output place before it builds a processor and loops over blocks. Typed parameter values go
 * through resolveValue, whether they come from --set or --automate. The audio is written to a
 * temporary file that replaces the target after the writer has closed, so a failed or interrupted
 * render leaves an earlier file as it was. Errors travel back as text, and an empty text means
 * success.
 */
#include "render/Render.h"

#include "engine/Presets.h"
#include "plugin/StateReader.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace velk::render
{
namespace
{
// The limit for a render that waits for silence, so a sound that never dies away still ends.
constexpr double kMaxTailSeconds = 30.0;
constexpr double kSilenceHoldSeconds = 0.5;
// -90 dBFS as a linear sample value, about 0.0000316, so samples can be compared without taking
// logarithms.
const float kSilenceLevel = std::pow (10.0f, -90.0f / 20.0f);

// The tempo the file's tempo map gives at the block being rendered.
struct TempoHead : juce::AudioPlayHead
{
    double bpm = 120.0;
    // The render loop sets this before each block; the time in seconds is derived from it, so
    // sample 24000 at 48000 Hz reads as 0.5 s.
    juce::int64 samplePosition = 0;
    double sampleRate = 48000.0;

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

struct TempoChange
{
    double seconds, bpm;
};

// Accepts the text only when strtod consumes all of it: "12abc", an empty text, "inf" and "nan"
// fail. The value may be overwritten even on failure, so callers must test the result before they
// use it.
bool parseNumber (const juce::String& text, double& value)
{
    const auto s = text.trim();
    if (s.isEmpty())
        return false;
    char* end = nullptr;
    const auto utf8 = s.toStdString();
    value = std::strtod (utf8.c_str(), &end);
    return end != nullptr && *end == 0 && std::isfinite (value);
}

// Returns the position in the bank, or -1 when nothing matches. Names are tried first and must
// match exactly, case included, so a preset whose name is a number is found by that name. An index
// must be whole: "3" is taken, "3.5" is not.
int findPreset (const juce::String& nameOrIndex)
{
    const auto& bank = velk::presets();
    for (size_t i = 0; i < bank.size(); ++i)
        if (nameOrIndex == juce::String (juce::CharPointer_UTF8 (bank[i].name)))
            return (int) i;
    double index = 0.0;
    if (parseNumber (nameOrIndex, index) && index == std::floor (index) && index >= 0.0 && index < (double) bank.size())
        return (int) index;
    return -1;
}

juce::String rangeText (const velk::ParamInfo& row)
{
    return juce::String (row.minValue) + " to " + juce::String (row.maxValue);
}

// Set from a signal handler: Ctrl-C ends the render and removes its unfinished file.
volatile std::sig_atomic_t interrupted = 0;
// The handler just sets the flag, since little else is allowed inside a signal handler; the render
// loop reads it before each block.
void onInterrupt (int) { interrupted = 1; }
} // namespace

// Resolves an id and a typed text to a table index and a plain value. Returns an empty text on
// success and the error otherwise; the value counts only on success. The note is filled when a
// bare number on a choice parameter had to be interpreted, so the caller can show which reading
// was taken.
juce::String resolveValue (const juce::String& id, const juce::String& typed, int& index, float& value,
                           juce::String& note)
{
    note.clear();
    index = velk::findParam (id.toRawUTF8());
    if (index < 0)
        return "unknown parameter id \"" + id + "\" (run with --list-params to see them)";
    const velk::ParamInfo& row = velk::paramTable()[index];
    const auto text = typed.trim();

    if (row.choices != nullptr)
    {
        // The row holds its choices as one text parted by "|", and a choice's position is its
        // value: in "A|B|C", C is 2.
        const auto choices = juce::StringArray::fromTokens (row.choices, "|", "");
        const auto listed =
            "one of " + choices.joinIntoString (", ") + ", or #0 to #" + juce::String (choices.size() - 1);
        // "#3" is index 3 whatever the texts are.
        if (text.startsWithChar ('#'))
        {
            double v = 0.0;
            // With four choices #3 passes, while #4, #1.5 and a lone # fail.
            if (parseNumber (text.substring (1), v) && v == std::floor (v) && v >= 0.0 && v < (double) choices.size())
            {
                value = (float) v;
                return {};
            }
            return "\"" + text + "\" is not an index of \"" + id + "\" (" + listed + ")";
        }
        // The choice's own text wins: o1oct=0 is the octave "0", unison=2 two copies.
        int choice = choices.indexOf (text);
        // Exact case is tried before this, so choices that differ only in case stay distinct;
        // after that "pulse" finds "PULSE".
        if (choice < 0)
            choice = choices.indexOf (text, true);
        double v = 0.0;
        const bool isIndex = parseNumber (text, v) && v == std::floor (v) && v >= 0.0 && v < (double) choices.size();
        if (choice >= 0)
        {
            value = (float) choice;
            // Were the choices "-2|-1|0|1", typing 1 would pick the text at index 3, though index
            // 1 might have been meant, so the note names both. When the two readings agree there
            // is nothing to tell.
            if (isIndex && (int) v != choice)
                note = id + "=" + text + " read as the choice \"" + choices[choice] + "\" (index " +
                       juce::String (choice) + "); for index " + juce::String ((int) v) + " write " + id + "=#" +
                       juce::String ((int) v);
            return {};
        }
        if (isIndex)
        {
            // Reached only when no choice has this text, so the number can be nothing but an
            // index.
            value = (float) v;
            note = id + "=" + text + " read as index " + juce::String ((int) v) + ", the choice \"" + choices[(int) v] +
                   "\"";
            return {};
        }
        return "\"" + text + "\" is not a value of \"" + id + "\" (" + listed + ")";
    }

    double v = 0.0;
    if (! parseNumber (text, v))
        return "\"" + text + "\" is not a number (for \"" + id + "\")";
    // Compared as the parameter stores it: every value the panel shows, such as 0.001 s, is in range.
    const auto f = (float) v;
    // The float nearest 0.001 is slightly above it, so comparing the typed double with a float
    // minimum of 0.001 would refuse the minimum itself. Both ends of the range are allowed.
    if (! (f >= row.minValue && f <= row.maxValue))
        return "value " + text + " for \"" + id + "\" is outside its range " + rangeText (row);
    value = f;
    return {};
}

namespace
{
// The floor of 1.0e-10 makes digital silence read as -200 dB instead of minus infinity.
float toDb (float x) { return 20.0f * std::log10 (std::max (x, 1.0e-10f)); }

// A one-line bar on stderr, drawn only when stderr is a terminal, so redirected output stays free
// of it. It keeps quiet for the first second, which short renders may never reach, and then
// redraws at most every 100 ms. Leaving scope without finish wipes the line, so an error message
// starts on a clean one.
class ProgressBar
{
public:
    explicit ProgressBar (bool enabled) : show (enabled && isatty (STDERR_FILENO) != 0) {}
    // Stopped early (an error): the line is cleared.
    ~ProgressBar()
    {
        // The widest bar takes 48 characters, so 60 blanks cover it; a wider bar needs more.
        if (drawn)
            std::cerr << "\r" << std::string (60, ' ') << "\r" << std::flush;
    }

    // Done, whether the tail ended early or not: the bar shows 100 % and stays.
    void finish()
    {
        // A bar that never appeared stays away. Clearing the flag afterwards keeps the destructor
        // from wiping the finished line.
        if (drawn)
        {
            draw (1.0);
            std::cerr << std::endl;
            drawn = false;
        }
    }

    void update (double fraction)
    {
        if (! show)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now - start < std::chrono::seconds (1) || now - last < std::chrono::milliseconds (100))
            return;
        last = now;
        draw (fraction);
    }

private:
    void draw (double fraction)
    {
        const int width = 40;
        // A fraction of 0.55 fills 22 of the 40 places. The limit also keeps the count of dots
        // from going negative, which would turn into a huge size in the cast below.
        const int filled = juce::jlimit (0, width, (int) (fraction * width));
        std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '.') << "] "
                  << juce::jlimit (0, 100, (int) (fraction * 100.0)) << " %" << std::flush;
        drawn = true;
    }

    bool show, drawn = false;
    // The order matters: last copies start, so start must be declared, and thus initialised,
    // first.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), last = start;
};
} // namespace

// The options, defaults and limits are written out by hand here, so a change to parseArguments or
// to the tail constants has to be repeated in this text.
juce::String usage()
{
    return "Usage: ashen-velk-render [options] INPUT.mid -o OUTPUT.wav\n"
           "Renders a standard MIDI file through Ashen Velk to a WAV file.\n"
           "\n"
           "  -o, --output FILE   the WAV file to write\n"
           "  --preset NAME|INDEX factory preset by exact name or index (default \"Init\")\n"
           "  --state FILE        a state file saved by the application's \"Save current state...\",\n"
           "                      applied after the preset\n"
           "  --set ID=VALUE      set a parameter to a plain value in its units (repeatable,\n"
           "                      applied after preset and state); a choice parameter takes\n"
           "                      its choice text (o1wave=PULSE, o1oct=-1, unison=2) or #INDEX\n"
           "  --automate ID=T:V[,T:V...]\n"
           "                      move a parameter along breakpoints (T in seconds, V as\n"
           "                      --set takes it), straight between them, set at the start of\n"
           "                      every block as a host automates; repeatable\n"
           "  --program-at T=NAME|INDEX\n"
           "                      select a factory preset at T seconds (at the start of the\n"
           "                      block that contains T); repeatable\n"
           "  --rate HZ           sample rate (default 48000)\n"
           "  --block N           block size in samples (default 512)\n"
           "  --tail SECONDS      render this long after the last event (default: until the\n"
           "                      output has stayed below -90 dBFS for 0.5 s, at most 30 s)\n"
           "  --bits 16|24|32f    sample format (default 24)\n"
           "  --list-presets      print the factory presets (index, category, name)\n"
           "  --list-params       print the parameters (id, name, range, default, unit, choices)\n"
           "  --help              print this help\n"
           "  --version           print the version\n";
}

// The index printed is the one findPreset accepts, so either column can be given to --preset or
// --program-at.
juce::String presetList()
{
    juce::String out;
    const auto& bank = velk::presets();
    for (size_t i = 0; i < bank.size(); ++i)
        out << juce::String ((int) i).paddedLeft (' ', 2) << "  "
            << juce::String (bank[i].category).paddedRight (' ', 6) << "  "
            << juce::String (juce::CharPointer_UTF8 (bank[i].name)) << "\n";
    return out;
}

juce::String parameterList()
{
    juce::String out;
    out << "id        name                range                default    unit  choices\n";
    for (int i = 0; i < velk::kNumParams; ++i)
    {
        const auto& row = velk::paramTable()[i];
        const auto name = juce::String (row.section) + " " + row.name;
        // Choice rows show the "#" form because a bare number may be read as a choice's text
        // instead.
        const auto range = row.choices != nullptr ? "#0 to #" + juce::String ((int) row.maxValue) : rangeText (row);
        // A choice's default is stored as its index, so it is looked up to print the text: default
        // 2 of "A|B|C" shows C.
        const auto def = row.choices != nullptr
                             ? juce::StringArray::fromTokens (row.choices, "|", "")[(int) row.defaultValue]
                             : juce::String (row.defaultValue);
        out << juce::String (row.id).paddedRight (' ', 10) << name.paddedRight (' ', 20) << range.paddedRight (' ', 21)
            << def.paddedRight (' ', 11) << juce::String (row.unit).paddedRight (' ', 6)
            << (row.choices != nullptr ? juce::String (row.choices).replace ("|", " ") : juce::String()) << "\n";
    }
    return out;
}

// Reads the arguments from left to right and returns the first error, or an empty text. Only form
// and numeric limits are checked here; parameter ids, their values and preset names are left to
// renderFile. An option given twice keeps its last value, except --set, --automate and
// --program-at, which add up in the order typed. Relative paths start from the working folder.
juce::String parseArguments (const juce::StringArray& args, Options& options)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    bool haveInput = false, haveOutput = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Takes the following argument and moves i past it, so the loop does not see it again. It
        // is taken whatever it looks like, even with a leading dash, which lets negative numbers
        // reach the range checks.
        auto next = [&] (juce::String& value)
        {
            if (i + 1 >= args.size())
                return false;
            value = args[++i];
            return true;
        };
        juce::String value;

        if (arg == "--help" || arg == "-h")
            options.help = true;
        else if (arg == "--version")
            options.version = true;
        else if (arg == "--list-presets")
            options.listPresets = true;
        else if (arg == "--list-params")
            options.listParams = true;
        else if (arg == "-o" || arg == "--output" || arg == "--preset" || arg == "--state" || arg == "--set" ||
                 arg == "--rate" || arg == "--block" || arg == "--tail" || arg == "--bits" || arg == "--automate" ||
                 arg == "--program-at")
        {
            if (! next (value))
                return arg + " needs a value";
            double number = 0.0;
            if (arg == "-o" || arg == "--output")
            {
                if (value.trim().isEmpty())
                    return arg + " needs a file name, not an empty text";
                options.output = cwd.getChildFile (value);
                haveOutput = true;
            }
            else if (arg == "--automate")
            {
                if (! value.containsChar ('='))
                    return "--automate takes ID=T:V[,T:V...], not \"" + value + "\"";
                // ID=0:0.2,1.5:0.8 becomes the points (0, "0.2") and (1.5, "0.8"). The values stay
                // text because reading them needs the parameter's table row.
                Automation automation;
                automation.id = value.upToFirstOccurrenceOf ("=", false, false).trim();
                for (const auto& point :
                     juce::StringArray::fromTokens (value.fromFirstOccurrenceOf ("=", false, false), ",", ""))
                {
                    double t = 0.0;
                    if (! point.containsChar (':') ||
                        ! parseNumber (point.upToFirstOccurrenceOf (":", false, false), t) || t < 0.0)
                        return "--automate breakpoints are T:V with T in seconds (0 or more), not \"" + point + "\"";
                    // Equal times are allowed and make a jump: 0:0,1:0,1:1 stays at 0 until 1 s
                    // and is 1 from there on.
                    if (! automation.points.empty() && t < automation.points.back().first)
                        return "--automate breakpoints must come in time order (\"" + point + "\")";
                    automation.points.emplace_back (t, point.fromFirstOccurrenceOf (":", false, false).trim());
                }
                if (automation.points.empty())
                    return "--automate needs at least one breakpoint for \"" + automation.id + "\"";
                options.automations.push_back (automation);
            }
            else if (arg == "--program-at")
            {
                double t = 0.0;
                if (! value.containsChar ('=') || ! parseNumber (value.upToFirstOccurrenceOf ("=", false, false), t) ||
                    t < 0.0)
                    return "--program-at takes T=NAME|INDEX with T in seconds, not \"" + value + "\"";
                // Only the first "=" splits, so a preset name may contain one. Changes may be
                // typed in any order, as renderFile sorts them.
                options.programChanges.push_back ({t, value.fromFirstOccurrenceOf ("=", false, false).trim()});
            }
            else if (arg == "--preset")
                options.preset = value;
            else if (arg == "--state")
                options.state = cwd.getChildFile (value);
            else if (arg == "--set")
            {
                if (! value.containsChar ('='))
                    return "--set takes ID=VALUE, not \"" + value + "\"";
                options.sets.emplace_back (value.upToFirstOccurrenceOf ("=", false, false).trim(),
                                           value.fromFirstOccurrenceOf ("=", false, false).trim());
            }
            else if (arg == "--rate")
            {
                if (! parseNumber (value, number) || number < 8000.0 || number > 384000.0)
                    return "--rate takes a sample rate from 8000 to 384000 Hz, not \"" + value + "\"";
                options.rate = number;
            }
            else if (arg == "--block")
            {
                if (! parseNumber (value, number) || number != std::floor (number) || number < 1.0 || number > 16384.0)
                    return "--block takes a whole number of samples from 1 to 16384, not \"" + value + "\"";
                options.block = (int) number;
            }
            else if (arg == "--tail")
            {
                if (! parseNumber (value, number) || number < 0.0 || number > 3600.0)
                    return "--tail takes seconds from 0 to 3600, not \"" + value + "\"";
                // Zero is a real length, no tail at all. renderFile takes a negative number to
                // mean "until silent", so one typed by the user is refused above.
                options.tailSeconds = number;
            }
            else if (arg == "--bits")
            {
                if (value != "16" && value != "24" && value != "32f")
                    return "--bits takes 16, 24 or 32f, not \"" + value + "\"";
                options.bits = value;
            }
        }
        else if (arg.startsWith ("-") && arg.length() > 1)
            return "unknown option " + arg + " (see --help)";
        else if (! haveInput)
        {
            options.input = cwd.getChildFile (arg);
            haveInput = true;
        }
        else
            return "more than one input file given (\"" + arg + "\")";
    }

    // Tested before the file checks, so that --help or a listing works without an input and an
    // output.
    if (options.help || options.version || options.listPresets || options.listParams)
        return {};
    if (! haveInput)
        return "no input MIDI file given (see --help)";
    if (! haveOutput)
        return "no output file given: add -o OUTPUT.wav";
    return {};
}

// Runs the whole render and returns either the figures with the processor, or an error without
// one. Notes gathered before an error stay in the result. The progress callback may be empty;
// otherwise it gets the fraction done after each block.
Result renderFile (const Options& options, const std::function<void (double)>& progress)
{
    Result result;
    // This moves the result out, so a call to it must be returned at once and the result not
    // touched again.
    auto fail = [&result] (const juce::String& message)
    {
        result.error = message;
        result.processor.reset();
        return std::move (result);
    };

    // ---- input
    if (options.input.isDirectory())
        return fail ("cannot read input file " + options.input.getFullPathName() + ": it is a folder");
    if (! options.input.existsAsFile())
        return fail ("cannot read input file " + options.input.getFullPathName() + ": no such file");
    juce::FileInputStream in (options.input);
    if (! in.openedOk())
        return fail ("cannot read input file " + options.input.getFullPathName() + ": " +
                     in.getStatus().getErrorMessage());
    juce::MidiFile midiFile;
    if (! midiFile.readFrom (in, true))
        return fail (options.input.getFullPathName() + " is not a standard MIDI file");
    // From here time stamps are in seconds. This has to come before events and tempos are copied
    // out, since the copies keep the stamps they are made with.
    midiFile.convertTimestampTicksToSeconds();

    // Merges the notes and controllers of all tracks into one list. Meta events are left out, and
    // the tempo, which is one of them, is collected from the file separately below.
    juce::MidiMessageSequence events;
    for (int t = 0; t < midiFile.getNumTracks(); ++t)
        for (const auto* holder : *midiFile.getTrack (t))
            if (! holder->message.isMetaEvent() && ! holder->message.isSysEx())
                events.addEvent (holder->message);
    events.sort();

    std::vector<TempoChange> tempos;
    {
        juce::MidiMessageSequence tempoEvents;
        midiFile.findAllTempoEvents (tempoEvents);
        tempoEvents.sort();
        for (const auto* holder : tempoEvents)
        {
            // 0.5 s per quarter note gives 120 BPM; a zero length is skipped because it would
            // divide by zero.
            const double secondsPerQuarter = holder->message.getTempoSecondsPerQuarterNote();
            if (secondsPerQuarter > 0.0)
                tempos.push_back ({holder->message.getTimeStamp(), 60.0 / secondsPerQuarter});
        }
    }

    // ---- preset, settings and state, all checked before anything is written
    const int presetIndex = findPreset (options.preset);
    if (presetIndex < 0)
        return fail ("unknown preset \"" + options.preset + "\" (run with --list-presets to see the names)");

    // Resolved now so that a typing error stops the render early, but applied after the preset and
    // the state, which would otherwise overwrite them.
    std::vector<std::pair<int, float>> settings;
    for (const auto& [id, text] : options.sets)
    {
        int index = -1;
        float value = 0.0f;
        juce::String note;
        const auto error = resolveValue (id, text, index, value, note);
        if (error.isNotEmpty())
            return fail (error);
        if (note.isNotEmpty())
            result.notes.add (note);
        settings.emplace_back (index, value);
    }

    // One automation with its values resolved. It needs at least one point, because automated
    // reads the first and the last; parseArguments refuses an empty list.
    struct Moves
    {
        int index;
        std::vector<std::pair<double, float>> points;
    };
    std::vector<Moves> moves;
    for (const auto& automation : options.automations)
    {
        Moves m{-1, {}};
        for (const auto& [seconds, text] : automation.points)
        {
            float value = 0.0f;
            juce::String note;
            const auto error = resolveValue (automation.id, text, m.index, value, note);
            if (error.isNotEmpty())
                return fail ("--automate: " + error);
            if (note.isNotEmpty())
                result.notes.add (note);
            m.points.emplace_back (seconds, value);
        }
        moves.push_back (m);
    }

    std::vector<std::pair<juce::int64, int>> programAt; // sample, preset
    for (const auto& change : options.programChanges)
    {
        const int preset = findPreset (change.program);
        if (preset < 0)
            return fail ("--program-at: unknown preset \"" + change.program +
                         "\" (run with --list-presets to see the names)");
        // At 48000 Hz a change at 1.5 s falls on sample 72000.
        programAt.emplace_back ((juce::int64) std::llround (change.seconds * options.rate), preset);
    }
    // The loop walks this list once, so it must be in time order. The sort is stable: of two
    // changes on the same sample, the one typed last is applied last and stays.
    std::stable_sort (programAt.begin(), programAt.end(),
                      [] (const auto& a, const auto& b) { return a.first < b.first; });

    juce::MemoryBlock stateData;
    if (options.state != juce::File())
    {
        if (! options.state.existsAsFile() || ! options.state.loadFileAsData (stateData))
            return fail ("cannot read state file " + options.state.getFullPathName());
        // Checked here because setStateInformation returns nothing that could report a bad file
        // later.
        if (! velk::plugin::isStateBlob (stateData.getData(), (int) stateData.getSize()))
            return fail (options.state.getFullPathName() + " is not an Ashen Velk state file");
    }

    // ---- output: written to a temporary file that replaces the target only when complete
    if (options.output.isDirectory())
        return fail ("cannot write output file " + options.output.getFullPathName() + ": it is a folder");
    if (! options.output.getParentDirectory().isDirectory())
        return fail ("cannot write output file " + options.output.getFullPathName() + ": no such folder");
    // Renaming over a file needs write access to the folder alone, so a read-only target has to be
    // tested for by itself or it would be replaced.
    if (! options.output.getParentDirectory().hasWriteAccess() ||
        (options.output.exists() && ! options.output.hasWriteAccess()))
        return fail ("cannot write output file " + options.output.getFullPathName() + ": permission denied");
    // Lies beside the target and is deleted by its destructor, so the early returns below leave
    // nothing behind. It is declared before the stream and the writer so that they are destroyed,
    // and the file closed, first.
    juce::TemporaryFile temp (options.output);
    if (const auto created = temp.getFile().create(); created.failed())
        return fail ("cannot write output file " + options.output.getFullPathName() + ": " +
                     created.getErrorMessage().toLowerCase());
    std::unique_ptr<juce::OutputStream> stream (temp.getFile().createOutputStream().release());
    if (stream == nullptr)
        return fail ("cannot write output file " + options.output.getFullPathName());

    // "32f" falls to the last case; JUCE writes 32-bit WAV files as floating point.
    const int bits = options.bits == "16" ? 16 : options.bits == "24" ? 24 : 32;
    juce::WavAudioFormat wav;
    // The writer takes the stream over only on success, so the pointer keeps it until the check
    // below has passed.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), options.rate, 2, bits, {}, 0));
    if (writer == nullptr)
        return fail ("cannot write output file " + options.output.getFullPathName());
    stream.release(); // the writer owns it now

    // ---- the processor, set up as a host would
    std::unique_ptr<VelkProcessor> processor (dynamic_cast<VelkProcessor*> (createPluginFilter()));
    TempoHead head;
    head.sampleRate = options.rate;
    // The first tempo holds from the very start, even when its event comes later in the file.
    head.bpm = tempos.empty() ? 120.0 : tempos.front().bpm;
    processor->setPlayHead (&head);
    processor->setPlayConfigDetails (0, 2, options.rate, options.block);
    processor->setNonRealtime (true);
    processor->prepareToPlay (options.rate, options.block);
    processor->getEngine().smoothTransitions = options.smoothTransitions;

    // Preset, then state, then single settings: each step overrides what the one before it set.
    processor->setCurrentProgram (presetIndex);
    if (stateData.getSize() > 0)
        processor->setStateInformation (stateData.getData(), (int) stateData.getSize());
    auto setPlain = [&processor] (int index, float value)
    {
        // The index comes from the parameter table, so the processor must hold its parameters in
        // the table's order.
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (processor->getParameters()[index]);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    };
    for (const auto& [index, value] : settings)
        setPlain (index, value);

    // The value an automation has at a time: straight between its breakpoints,
    // the first before the first and the last after the last.
    auto automated = [] (const Moves& m, double seconds)
    {
        if (seconds <= m.points.front().first)
            return m.points.front().second;
        for (size_t k = 1; k < m.points.size(); ++k)
            if (seconds < m.points[k].first)
            {
                // Between (0 s, 0) and (2 s, 1), a time of 0.5 s gives 0.25. The divisor cannot be
                // zero: the time is at or after t0 and before t1, so points at equal times are
                // passed over.
                const auto& [t0, v0] = m.points[k - 1];
                const auto& [t1, v1] = m.points[k];
                return (float) ((double) v0 + ((double) v1 - v0) * (seconds - t0) / (t1 - t0));
            }
        return m.points.back().second;
    };

    // ---- render
    const double lastEventSeconds = events.getNumEvents() > 0 ? events.getEndTime() : 0.0;
    const auto lastEventSample = (juce::int64) std::llround (lastEventSeconds * options.rate);
    const bool untilSilent = options.tailSeconds < 0.0;
    const double tail = untilSilent ? kMaxTailSeconds : options.tailSeconds;
    // Events ending at 10 s with a 2 s tail at 48000 Hz give 576000. When waiting for silence this
    // is the latest end, and the loop may stop sooner.
    const auto endSample = lastEventSample + (juce::int64) std::llround (tail * options.rate);
    const auto silenceHold = (juce::int64) std::llround (kSilenceHoldSeconds * options.rate);

    juce::AudioBuffer<float> buffer (2, options.block);
    juce::MidiBuffer midi;
    int nextEvent = 0;
    size_t nextTempo = 0;
    juce::int64 position = 0, quietRun = 0;
    float peak = 0.0f;
    double sumSquares = 0.0;
    ProgressBar bar (true);
    size_t nextProgram = 0;
    // Clears a flag left by an earlier call, which would otherwise end this render at once.
    interrupted = 0;
    // The old handler is put back on both ways out of the loop, so Ctrl-C works as before for the
    // caller.
    const auto previousHandler = std::signal (SIGINT, onInterrupt);

    while (position < endSample)
    {
        if (interrupted != 0)
        {
            std::signal (SIGINT, previousHandler);
            writer.reset();
            return fail ("interrupted; nothing was written");
        }
        const int n = (int) std::min ((juce::int64) options.block, endSample - position);

        // As a host does between blocks: program changes due in this block, then automation.
        while (nextProgram < programAt.size() && programAt[nextProgram].first < position + n)
            processor->setCurrentProgram (programAt[nextProgram++].second);
        // Follows the program changes, so an automated parameter keeps to its curve when a preset
        // is loaded in the same block.
        for (const auto& m : moves)
            setPlain (m.index, automated (m, (double) position / options.rate));
        // Tempo moves at block starts only: with blocks of 512, a change at sample 600 is first
        // seen by the block at 1024.
        while (nextTempo < tempos.size() && tempos[nextTempo].seconds * options.rate <= (double) position)
            head.bpm = tempos[nextTempo++].bpm;
        head.samplePosition = position;

        midi.clear();
        while (nextEvent < events.getNumEvents())
        {
            const auto& message = events.getEventPointer (nextEvent)->message;
            const auto at = (juce::int64) std::llround (message.getTimeStamp() * options.rate);
            // An event exactly on the block's end belongs to the next block, so offsets stay
            // between 0 and n - 1. Earlier events have already been sent, as the list is sorted.
            if (at >= position + n)
                break;
            midi.addEvent (message, (int) (at - position));
            ++nextEvent;
        }

        // Shrinks the buffer for a short last block without allocating again.
        buffer.setSize (2, n, false, false, true);
        processor->processBlock (buffer, midi);
        writer->writeFromAudioSampleBuffer (buffer, 0, n);

        for (int i = 0; i < n; ++i)
        {
            const float l = buffer.getSample (0, i), r = buffer.getSample (1, i);
            const float a = std::max (std::abs (l), std::abs (r));
            peak = std::max (peak, a);
            // Half of each channel's square, so the RMS is taken over both channels together.
            sumSquares += 0.5 * ((double) l * l + (double) r * r);
            // Counts quiet samples in a row from the last event on, so rests within the piece do
            // not end the render. One louder sample on either channel starts the count again. At
            // 48000 Hz, 24000 are needed.
            quietRun = (a < kSilenceLevel && position + i >= lastEventSample) ? quietRun + 1 : 0;
        }
        position += n;

        if (progress)
            progress ((double) position / (double) endSample);
        bar.update ((double) position / (double) endSample);
        // Tested once per block, so the file can run a little past the half second of silence.
        if (untilSilent && position >= lastEventSample && quietRun >= silenceHold)
            break;
    }
    std::signal (SIGINT, previousHandler);
    bar.finish();

    // Closing the writer completes the WAV header and the file, which must happen before it takes
    // the target's place.
    writer.reset();
    if (! temp.overwriteTargetFileWithTemporary())
        return fail ("cannot write output file " + options.output.getFullPathName());

    // Taken from the position reached, as silence may have ended the loop before endSample.
    result.seconds = (double) position / options.rate;
    result.peakDb = toDb (peak);
    // With no events and a zero tail nothing is rendered; dividing by at least 1 then gives -200
    // dB instead of 0/0.
    result.rmsDb = toDb ((float) std::sqrt (sumSquares / (double) std::max<juce::int64> (position, 1)));
    // The play head is a local of this function while the processor lives on in the result, so the
    // pointer has to be cleared.
    processor->setPlayHead (nullptr);
    result.processor = std::move (processor);
    return result;
}

// Returns the exit code: 0 for success, 1 for a failed render, 2 for bad arguments. Listings and
// the summary go to stdout, notes and errors to stderr, so a listing can be piped.
int run (const juce::StringArray& args)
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

    const auto result = renderFile (options);
    // Printed before the error test, since how a value was read can matter for a failed render
    // too.
    for (const auto& note : result.notes)
        std::cerr << "ashen-velk-render: note: " << note << std::endl;
    if (result.error.isNotEmpty())
    {
        std::cerr << "ashen-velk-render: error: " << result.error << std::endl;
        return 1;
    }
    std::cout << "Rendered " << juce::String (result.seconds, 2) << " s to " << options.output.getFullPathName()
              << ": peak " << juce::String (result.peakDb, 1) << " dBFS, RMS " << juce::String (result.rmsDb, 1)
              << " dBFS" << std::endl;
    return 0;
}

} // namespace velk::render
