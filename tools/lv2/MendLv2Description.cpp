// Mends the LV2 description the framework writes after linking, from the parameter
// table, so that lv2_validate accepts it and hosts read what each control means:
//
// - dsp.ttl: a parameter's scale points sit at its plain values (the framework
//   writes them at normalised positions, so a host would label plain value 1 of
//   o1wave with "METAL" and send 0.2 for "PULSE"); every parameter with a unit
//   names it; the plug-in is declared a doap:Project, the class its maintainer and
//   release belong to; the "Program" state key the factory presets use is defined;
//   a row in whole semitones has an integer range (rdfs:range atom:Int), the way LV2
//   hosts learn that a parameter steps, and the plug-in sends its values as integers.
// - ui.ttl: ui:noUserResize is a feature, not extension data, and opts:interface
//   is extension data, not a feature.
//
// Every rewritten parameter is checked against its table row (label, range,
// default, choice labels): text the tool does not recognise stops the build rather
// than writing a description that disagrees with the plug-in. Running it twice
// changes nothing.
//
// usage: velk_mend_lv2 BUNDLE_FOLDER

#include "engine/Params.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

std::string readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        throw Failure ("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile (const std::string& path, const std::string& text)
{
    const auto temporary = path + ".mending";
    {
        std::ofstream out (temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (! out.flush())
            throw Failure ("cannot write " + temporary);
    }
    if (std::rename (temporary.c_str(), path.c_str()) != 0)
        throw Failure ("cannot replace " + path);
}

std::vector<std::string> split (const std::string& text, const std::string& separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;)
    {
        const auto at = text.find (separator, start);
        parts.push_back (text.substr (start, at - start));
        if (at == std::string::npos)
            return parts;
        start = at + separator.size();
    }
}

std::string join (const std::vector<std::string>& parts, const std::string& separator)
{
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : separator) + parts[i];
    return text;
}

bool startsWith (const std::string& text, const std::string& prefix)
{
    return text.compare (0, prefix.size(), prefix) == 0;
}

// A statement line without its separator (" ;", "\t ;" or " .") and trailing blanks.
std::string withoutTerminator (std::string line)
{
    while (! line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    if (! line.empty() && (line.back() == ';' || line.back() == '.'))
        line.pop_back();
    while (! line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    return line;
}

// The value of "\tkey value" among a statement's lines, or empty.
std::string field (const std::vector<std::string>& lines, const std::string& key)
{
    for (const auto& line : lines)
        if (startsWith (line, "\t" + key + " "))
            return withoutTerminator (line.substr (key.size() + 2));
    return {};
}

void expectNumber (const std::string& id, const std::string& key, const std::string& text, float expected)
{
    char* end = nullptr;
    const double value = std::strtod (text.c_str(), &end);
    const bool parsed = ! text.empty() && end != nullptr && *end == '\0';
    if (! parsed || std::fabs (value - expected) > 1.0e-6 * std::max (1.0, std::fabs ((double) expected)))
        throw Failure ("parameter " + id + ": " + key + " is '" + text + "', the table says " +
                       std::to_string (expected));
}

const char* lv2Unit (const char* unit)
{
    // "%" rows run 0..1, which no LV2 unit describes (units:pc runs 0..100).
    static const struct
    {
        const char* text;
        const char* lv2;
    } units[] = {
        {"Hz", "units:hz"},   {"s", "units:s"}, {"ms", "units:ms"}, {"dB", "units:db"}, {"st", "units:semitone12TET"},
        {"ct", "units:cent"},
    };
    for (const auto& u : units)
        if (std::strcmp (u.text, unit) == 0)
            return u.lv2;
    return nullptr;
}

std::string quoted (const std::string& text) { return "\"" + text + "\""; }

std::string formatNumber (float value)
{
    char text[32];
    std::snprintf (text, sizeof text, "%.9g", (double) value);
    return text;
}

// One parameter statement, rebuilt from its table row after checking the
// framework's text against it.
std::string mendParameter (const std::string& statement)
{
    const auto lines = split (statement, "\n");
    const auto id = lines[0].substr (std::strlen ("plug:"));
    const int index = velk::findParam (id.c_str());
    if (index < 0)
        throw Failure ("parameter " + id + " is not in the table");
    const auto& row = velk::paramTable()[index];

    const std::string label = std::string (row.section) + " " + row.name;
    if (field (lines, "rdfs:label") != quoted (label))
        throw Failure ("parameter " + id + ": label is " + field (lines, "rdfs:label") + ", the table says " +
                       quoted (label));
    // The framework writes atom:Float; a second run finds the integer range it wrote.
    const auto range = field (lines, "rdfs:range");
    if (range != "atom:Float" && ! (range == "atom:Int" && std::strcmp (row.unit, "st") == 0))
        throw Failure ("parameter " + id + ": range type is '" + range + "'");
    expectNumber (id, "lv2:default", field (lines, "lv2:default"), row.defaultValue);
    expectNumber (id, "lv2:minimum", field (lines, "lv2:minimum"), row.minValue);
    expectNumber (id, "lv2:maximum", field (lines, "lv2:maximum"), row.maxValue);

    // The plug-in steps a semitone row (the framework then writes scale points for it),
    // and steps nothing else that is not a choice: the description must say the same.
    const bool integer = std::strcmp (row.unit, "st") == 0;
    const bool framedAsSteps = statement.find ("\tlv2:scalePoint ") != std::string::npos || range == "atom:Int";
    if (row.choices == nullptr && integer != framedAsSteps)
        throw Failure ("parameter " + id + (integer ? ": the plug-in does not step it" : ": the plug-in steps it"));

    std::vector<std::string> out = {
        "\ta lv2:Parameter",
        "\trdfs:label " + quoted (label),
        integer ? "\trdfs:range atom:Int" : "\trdfs:range atom:Float",
        "\tlv2:default " + formatNumber (row.defaultValue),
        "\tlv2:minimum " + formatNumber (row.minValue),
        "\tlv2:maximum " + formatNumber (row.maxValue),
    };
    if (const char* unit = lv2Unit (row.unit))
        out.push_back (std::string ("\tunits:unit ") + unit);

    if (row.choices != nullptr)
    {
        const auto choices = split (row.choices, "|");
        // The framework's points, in index order, must carry the table's labels.
        std::vector<std::string> written;
        for (const auto& line : lines)
            if (startsWith (line, "\t\trdfs:label "))
                written.push_back (withoutTerminator (line.substr (std::strlen ("\t\trdfs:label "))));
        if (written.size() != choices.size())
            throw Failure ("parameter " + id + ": " + std::to_string (written.size()) + " scale points for " +
                           std::to_string (choices.size()) + " choices");
        if ((int) choices.size() != (int) (row.maxValue - row.minValue) + 1)
            throw Failure ("parameter " + id + ": its choices do not fill its range one step each");

        // The LV2 schema gives port properties to ports only, but hosts read a
        // parameter's enumeration property to offer its choices as a menu (without
        // it a choice is a plain number): it stays, the one thing the validator
        // reports.
        out.push_back ("\tlv2:portProperty lv2:enumeration");
        std::string points = "\tlv2:scalePoint ";
        for (std::size_t k = 0; k < choices.size(); ++k)
        {
            if (written[k] != quoted (choices[k]))
                throw Failure ("parameter " + id + ": scale point " + std::to_string (k) + " is " + written[k]);
            points += (k == 0 ? "[\n" : ", [\n");
            points += "\t\trdfs:label " + quoted (choices[k]) + " ;\n";
            points += "\t\trdf:value " + formatNumber (row.minValue + (float) k) + " ;\n\t]";
        }
        out.push_back (points);
    }
    return lines[0] + "\n" + join (out, " ;\n") + " .";
}

std::string mendDescription (const std::string& text)
{
    auto statements = split (text, "\n\n");
    bool pluginFound = false;
    int parameters = 0;
    for (auto& statement : statements)
    {
        if (startsWith (statement, "plug:") && statement.find ("\n\ta lv2:Parameter ;") != std::string::npos)
        {
            statement = mendParameter (statement);
            ++parameters;
        }
        else if (startsWith (statement, "<") && statement.find ("\ta lv2:InstrumentPlugin") != std::string::npos)
        {
            const std::string plain = "\ta lv2:InstrumentPlugin ;";
            const std::string mended = "\ta lv2:InstrumentPlugin, doap:Project ;";
            if (statement.find (mended) == std::string::npos)
            {
                const auto at = statement.find (plain);
                if (at == std::string::npos)
                    throw Failure ("dsp.ttl: the plug-in's class line is not '" + plain + "'");
                statement.replace (at, plain.size(), mended);
            }
            pluginFound = true;
        }
    }
    if (! pluginFound)
        throw Failure ("dsp.ttl: no plug-in statement");
    if (parameters != velk::kNumParams)
        throw Failure ("dsp.ttl: " + std::to_string (parameters) + " parameters, the table has " +
                       std::to_string (velk::kNumParams));

    auto mended = join (statements, "\n\n");
    // The key under which each factory preset stores its program number.
    if (mended.find ("\nplug:Program\n") == std::string::npos)
    {
        while (! mended.empty() && mended.back() == '\n')
            mended.pop_back();
        mended += "\n\nplug:Program\n"
                  "\ta rdf:Property ;\n"
                  "\trdfs:label \"Program\" ;\n"
                  "\trdfs:comment \"The factory program a preset loads, counted from 0.\" ;\n"
                  "\trdfs:range xsd:int .\n";
    }
    return mended;
}

std::string removeLine (std::string text, const std::string& section, const std::string& line)
{
    const auto sectionAt = text.find (section);
    if (sectionAt == std::string::npos)
        throw Failure ("ui.ttl: no '" + section + "' list");
    const auto end = text.find (";\n", sectionAt);
    const auto at = text.find (line, sectionAt);
    if (at != std::string::npos && at < end)
        text.erase (at, line.size());
    return text;
}

std::string mendUi (const std::string& text)
{
    auto mended = removeLine (text, "\tlv2:extensionData\n", "\t\tui:noUserResize ,\n");
    return removeLine (mended, "\tlv2:optionalFeature\n", "\t\topts:interface ,\n");
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " BUNDLE_FOLDER\n";
        return 2;
    }
    const std::string bundle = argv[1];
    try
    {
        const auto dsp = bundle + "/dsp.ttl";
        writeFile (dsp, mendDescription (readFile (dsp)));
        const auto ui = bundle + "/ui.ttl";
        writeFile (ui, mendUi (readFile (ui)));
    }
    catch (const std::exception& e)
    {
        std::cerr << "velk_mend_lv2: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
