/*
 * Turns a command line into an Options record, and turns preset and parameter texts into indices
 * and floats. The parser only checks the form of an argument: preset names, parameter ids and
 * their values stay as text in Options, and findPreset and resolveValue later match such text
 * against the preset bank and the parameter table. These three functions report the same way: an
 * empty string means success, any other string is the message for the user. The remaining public
 * functions build the help and list texts, drawing on the same bank and table so that the printed
 * ranges and names follow the data.
 */
#include "render/Render.h"

#include "engine/Presets.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace velk::render
{
namespace
{
// Accepts the text only when all of it, apart from outer spaces, is one finite number: "12" and
// "1e3" pass, "12abc" stops at the "a" and fails, and "nan" or "inf" fail the last test. For a
// text that isn't empty, value is written even when the result is false, so callers must look at
// the result first.
bool parseNumber (const juce::String& text, double& value)
{
    const auto s = text.trim();
    if (s.isEmpty())
        return false;
    char* end = nullptr;
    // Needs a name of its own: end points into this string's buffer and is read after strtod
    // returns.
    const auto utf8 = s.toStdString();
    value = std::strtod (utf8.c_str(), &end);
    return end != nullptr && *end == 0 && std::isfinite (value);
}

// Edits (insert, delete, replace) between two texts, ignoring case.
int editDistance (const juce::String& a, const juce::String& b)
{
    const auto x = a.toLowerCase(), y = b.toLowerCase();
    const int n = x.length(), m = y.length();
    // One row of the usual distance table is enough. After round i, row[j] is the distance between
    // the first i characters of x and the first j of y, and before the first round it is j
    // insertions from nothing.
    std::vector<int> row ((size_t) m + 1);
    for (int j = 0; j <= m; ++j)
        row[(size_t) j] = j;
    for (int i = 1; i <= n; ++i)
    {
        // Keeps the previous round's value at j - 1, which row no longer holds once that cell is
        // overwritten. For "ab" against "b" the row goes from 0 1 to 1 1 and then 2 1, so the
        // answer is 1.
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= m; ++j)
        {
            // Must be read before the cell is replaced, because it is both the cost of a deletion
            // here and the diagonal for the next column.
            const int above = row[(size_t) j];
            row[(size_t) j] =
                std::min ({above + 1, row[(size_t) j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[(size_t) m];
}

// Gives bare numbers without a unit, matching the plain form in which a value can be typed.
juce::String rangeText (const velk::ParamInfo& row)
{
    return juce::String (row.minValue) + " to " + juce::String (row.maxValue);
}

// The range as the panel shows it: "0 % to 100 %", "20 Hz to 20.00 kHz".
juce::String shownRangeText (const velk::ParamInfo& row)
{
    return juce::String (velk::valueToText (row, row.minValue)) + " to " + velk::valueToText (row, row.maxValue);
}
} // namespace

// Sets index and returns an empty string when the text names a preset; on failure index keeps its
// old value. The exact name is tried first, with case and spaces counting, so a preset whose name
// is itself a number is found by name before that number is taken as an index. If two presets
// share a name, the first one wins.
juce::String findPreset (const juce::String& nameOrIndex, int& index)
{
    const auto& bank = velk::presets();
    const auto name = [&bank] (size_t i) { return juce::String (juce::CharPointer_UTF8 (bank[i].name)); };
    for (size_t i = 0; i < bank.size(); ++i)
        if (nameOrIndex == name (i))
        {
            index = (int) i;
            return {};
        }
    const auto last = juce::String ((int) bank.size() - 1);
    double number = 0.0;
    if (parseNumber (nameOrIndex, number))
    {
        // The range is tested on the double, before the cast, so a huge number such as 1e20 never
        // reaches the conversion to int. "3" and "3.0" both select index 3. A text that reads as a
        // number ends in this block and never gets a name suggestion.
        if (number == std::floor (number) && number >= 0.0 && number < (double) bank.size())
        {
            index = (int) number;
            return {};
        }
        return "preset index " + nameOrIndex.trim() + " is out of range: the bank has " + juce::String (bank.size()) +
               " presets, 0 to " + last;
    }

    // The nearest name, when it is near enough to be what was meant: a few typing
    // slips, a different case, or a part of the name.
    size_t best = 0;
    // Starts at the largest int so that the first preset replaces it. The strict comparison below
    // keeps the earlier preset when two are equally near.
    int bestDistance = std::numeric_limits<int>::max();
    for (size_t i = 0; i < bank.size(); ++i)
    {
        // A part of a name counts as distance 1, however long the rest of the name is; by edits
        // alone a short part of a long name would look far away. Texts under three characters are
        // left to the edit distance, since one or two letters occur in too many names.
        const int distance = name (i).containsIgnoreCase (nameOrIndex.trim()) && nameOrIndex.trim().length() >= 3
                                 ? 1
                                 : editDistance (nameOrIndex.trim(), name (i));
        if (distance < bestDistance)
        {
            best = i;
            bestDistance = distance;
        }
    }
    // Longer names tolerate more slips: a name of 12 characters is suggested up to 4 edits away,
    // while one of 8 or fewer keeps the minimum of 2.
    const bool near = bestDistance <= std::max (2, name (best).length() / 3);
    return "unknown preset \"" + nameOrIndex + "\"" +
           (near ? juce::String (": did you mean \"") + name (best) + "\"?" : juce::String()) +
           " (run with --list-presets to see the names, or give an index from 0 to " + last + ")";
}

// Resolves one typed value for one parameter. On success the result is empty and index and value
// are set; note is then filled only when a number could be misread, and is information rather than
// an error. On failure value is left alone, but index has already been written. For a choice
// parameter the order is "#" index, exact text, text ignoring case, then plain index.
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
        // A choice's position in this list is the parameter's value: in "SAW|PULSE", PULSE is 1.
        const auto choices = juce::StringArray::fromTokens (row.choices, "|", "");
        const auto listed =
            "one of " + choices.joinIntoString (", ") + ", or #0 to #" + juce::String (choices.size() - 1);
        // "#3" is index 3 whatever the texts are.
        if (text.startsWithChar ('#'))
        {
            double v = 0.0;
            if (parseNumber (text.substring (1), v) && v == std::floor (v) && v >= 0.0 && v < (double) choices.size())
            {
                value = (float) v;
                return {};
            }
            return "\"" + text + "\" is not an index of \"" + id + "\" (" + listed + ")";
        }
        // The choice's own text wins: o1oct=0 is the octave "0", unison=2 two copies.
        int choice = choices.indexOf (text);
        // The exact spelling is tried before the relaxed one, so choices that differ only in case
        // can still be told apart.
        if (choice < 0)
            choice = choices.indexOf (text, true);
        double v = 0.0;
        // Worked out before the choice is accepted, because the note in the next branch has to
        // know whether the same text would also have been a valid index.
        const bool isIndex = parseNumber (text, v) && v == std::floor (v) && v >= 0.0 && v < (double) choices.size();
        if (choice >= 0)
        {
            value = (float) choice;
            // With the choices "-1|0|1", typing 1 picks the choice "1" at index 2, although index
            // 1 is "0"; the note points this out. When both readings lead to the same index there
            // is nothing to tell.
            if (isIndex && (int) v != choice)
                note = id + "=" + text + " read as the choice \"" + choices[choice] + "\" (index " +
                       juce::String (choice) + "); for index " + juce::String ((int) v) + " write " + id + "=#" +
                       juce::String ((int) v);
            return {};
        }
        if (isIndex)
        {
            // Reached only when no choice has this text. With "SAW|PULSE", typing 1 gives PULSE,
            // and the note names the choice because the user typed a number.
            value = (float) v;
            note = id + "=" + text + " read as index " + juce::String ((int) v) + ", the choice \"" + choices[(int) v] +
                   "\"";
            return {};
        }
        return "\"" + text + "\" is not a value of \"" + id + "\" (" + listed + ")";
    }

    // A number in the row's units, or a value text as the panel shows it ("50 %", "2.50 kHz").
    double v = 0.0;
    if (! velk::textToValue (row, text.toStdString(), v))
        return "\"" + text + "\" is not a number (for \"" + id + "\": a number in its units, " + rangeText (row) +
               ", or a value as the panel shows it, such as " + velk::valueToText (row, row.defaultValue) + ")";
    // Compared as the parameter stores it: every value the panel shows, such as 0.001 s, is in range.
    const auto f = (float) v;
    // Rounding to float first matters at the edges: 0.001 as a double lies slightly below 0.001 as
    // a float, so comparing the double with such a minimum would refuse the minimum itself. The
    // test is written as a negation so that a NaN, for which both comparisons are false, is
    // refused too.
    if (! (f >= row.minValue && f <= row.maxValue))
        return "value " + text + " for \"" + id + "\" is outside its range " + rangeText (row) + " (" +
               shownRangeText (row) + ")";
    value = f;
    return {};
}

// The defaults and limits in this text are typed by hand, apart from the last preset index. A
// change to a range or an option in parseArguments has to be repeated here.
juce::String usage()
{
    const auto lastPreset = juce::String ((int) velk::presets().size() - 1);
    return "Usage: ashen-velk-render [options] INPUT.mid -o OUTPUT.wav\n"
           "Renders a standard MIDI file through Ashen Velk to a WAV file.\n"
           "\n"
           "  -o, --output FILE   the WAV file to write (never the input file)\n"
           "  --preset NAME|INDEX factory preset by exact name or index 0 to " +
           lastPreset +
           " (default \"Init\")\n"
           "  --state FILE        a state file saved by the application's \"Save current state...\",\n"
           "                      applied after the preset\n"
           "  --set ID=VALUE      set a parameter (repeatable, applied after preset and state):\n"
           "                      a plain value in its units (o1shape=0.5) or a value as the\n"
           "                      panel shows it (o1shape=50%, cutoff=2.5kHz, aa=300ms); a\n"
           "                      choice parameter takes its choice text (o1wave=PULSE,\n"
           "                      o1oct=-1, unison=2) or #INDEX\n"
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
           "  --max-length SECONDS\n"
           "                      the longest render (default 3600, one hour): a file whose\n"
           "                      events and --tail need more is refused before anything is\n"
           "                      written; a tail until silence stops there\n"
           "  --bits 16|24|32f    sample format (default 24)\n"
           "  --list-presets      print the factory presets (index, category, name)\n"
           "  --list-params       print the parameters (id, name, range, default, unit, choices)\n"
           "  --help              print this help\n"
           "  --version           print the version\n"
           "\n"
           "Exit status: 0 when written, 1 when the render failed (nothing is written), 2 for\n"
           "wrong arguments, 128 + the signal's number when a signal stopped it (130 for\n"
           "Ctrl-C; SIGTERM and SIGHUP also remove the unfinished file).\n";
}

// The name comes last because it has no fixed width, and it is decoded as UTF-8 so that accented
// characters print correctly. Padding never shortens a text, so an index of three digits would
// shift its own row only.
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
    // The column positions in this heading match the padding widths below: 10, 20, 21, 11 and 6.
    // Change them together. A longer text is not cut and pushes the rest of its row to the right.
    out << "id        name                range                default    unit  choices\n";
    for (int i = 0; i < velk::kNumParams; ++i)
    {
        const auto& row = velk::paramTable()[i];
        const auto name = juce::String (row.section) + " " + row.name;
        // Choice parameters are listed in the "#" form that resolveValue accepts, and their
        // default is shown as the choice's text: a default of 1 in "SAW|PULSE" prints PULSE.
        const auto range = row.choices != nullptr ? "#0 to #" + juce::String ((int) row.maxValue) : rangeText (row);
        const auto def = row.choices != nullptr
                             ? juce::StringArray::fromTokens (row.choices, "|", "")[(int) row.defaultValue]
                             : juce::String (row.defaultValue);
        out << juce::String (row.id).paddedRight (' ', 10) << name.paddedRight (' ', 20) << range.paddedRight (' ', 21)
            << def.paddedRight (' ', 11) << juce::String (row.unit).paddedRight (' ', 6)
            << (row.choices != nullptr ? juce::String (row.choices).replace ("|", " ") : juce::String()) << "\n";
    }
    return out;
}

// Reads the arguments once from left to right and stops at the first error, when options may
// already be partly filled. Repeating an option with a single value keeps the last one, while
// --set, --automate and --program-at add to their lists in the order given.
juce::String parseArguments (const juce::StringArray& args, Options& options)
{
    // Relative file names are resolved against this folder; getChildFile keeps an absolute path as
    // it is.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    bool haveInput = false, haveOutput = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Moves the loop's own index, so the text after an option is consumed as its value
        // whatever it looks like: "--tail -5" reaches the range check with "-5" and isn't taken
        // for an unknown option.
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
                 arg == "--program-at" || arg == "--max-length")
        {
            if (! next (value))
                return arg + " needs a value";
            double number = 0.0;
            if (arg == "-o" || arg == "--output")
            {
                // An empty name would resolve to the working folder itself, not to a file in it.
                if (value.trim().isEmpty())
                    return arg + " needs a file name, not an empty text";
                options.output = cwd.getChildFile (value);
                haveOutput = true;
            }
            else if (arg == "--automate")
            {
                // The check has to come first: without an "=", upToFirstOccurrenceOf returns the
                // whole text, which would then pass as the id.
                if (! value.containsChar ('='))
                    return "--automate takes ID=T:V[,T:V...], not \"" + value + "\"";
                Automation automation;
                automation.id = value.upToFirstOccurrenceOf ("=", false, false).trim();
                // "cutoff=0:200,1.5:2.5kHz" becomes the points (0, "200") and (1.5, "2.5kHz"). The
                // comma always separates breakpoints, so a value cannot contain one.
                for (const auto& point :
                     juce::StringArray::fromTokens (value.fromFirstOccurrenceOf ("=", false, false), ",", ""))
                {
                    double t = 0.0;
                    if (! point.containsChar (':') ||
                        ! parseNumber (point.upToFirstOccurrenceOf (":", false, false), t) || t < 0.0)
                        return "--automate breakpoints are T:V with T in seconds (0 or more), not \"" + point + "\"";
                    // Equal times are accepted, so two breakpoints may share one moment. Only
                    // going back in time is refused.
                    if (! automation.points.empty() && t < automation.points.back().first)
                        return "--automate breakpoints must come in time order (\"" + point + "\")";
                    automation.points.emplace_back (t, point.fromFirstOccurrenceOf (":", false, false).trim());
                }
                // Catches "cutoff=", where nothing follows the equals sign and splitting yields no
                // breakpoints.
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
                // Only the first "=" separates, so a preset name may contain one. Changes are kept
                // in command-line order, which need not be time order.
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
                // Both halves stay unresolved here, so a wrong id or value is not reported by this
                // function.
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
                // The upper limit also guarantees that the cast to int below is exact.
                if (! parseNumber (value, number) || number != std::floor (number) || number < 1.0 || number > 16384.0)
                    return "--block takes a whole number of samples from 1 to 16384, not \"" + value + "\"";
                options.block = (int) number;
            }
            else if (arg == "--tail")
            {
                if (! parseNumber (value, number) || number < 0.0 || number > 3600.0)
                    return "--tail takes seconds from 0 to 3600, not \"" + value + "\"";
                options.tailSeconds = number;
            }
            else if (arg == "--max-length")
            {
                if (! parseNumber (value, number) || number <= 0.0)
                    return "--max-length takes seconds, more than 0, not \"" + value + "\"";
                options.maxSeconds = number;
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
            // A lone "-" also arrives here as a file name, because the option test above requires
            // more than one character.
            options.input = cwd.getChildFile (arg);
            haveInput = true;
        }
        else
            return "more than one input file given (\"" + arg + "\")";
    }

    // Asking for information needs no files, so this comes before the checks for input and output.
    // It comes after the loop, so a malformed argument anywhere on the line is still reported
    // first.
    if (options.help || options.version || options.listPresets || options.listParams)
        return {};
    if (! haveInput)
        return "no input MIDI file given (see --help)";
    if (! haveOutput)
        return "no output file given: add -o OUTPUT.wav";
    return {};
}

} // namespace velk::render
