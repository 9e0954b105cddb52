// The settings reference (docs/settings.md), generated from the table of the keys.
#include "ConfigKeys.h"

#include <sstream>
#include <vector>

namespace oxv {

namespace {

std::string code(const std::string& text) {
    return "`" + text + "`";
}

// Puts the read form first and adds the written form only where the save changes the look of the
// value. An Integer key written as Real with 1 decimal gives "integer, written as a real, 1
// decimals"; a Real key written as Real with 2 gives "real, 2 decimals", without naming the form
// twice.
std::string formText(const TConfigKey& k) {
    if (k.isHook())
        return "(its layer's)";
    std::string read;
    switch (k.read) {
    case TKeyRead::Integer:
        read = "integer";
        break;
    case TKeyRead::Real:
        read = "real";
        break;
    case TKeyRead::Text:
        read = "text";
        break;
    case TKeyRead::Flag:
        read = "flag";
        break;
    case TKeyRead::YesNo:
        read = "yes/no";
        break;
    }
    switch (k.write) {
    case TKeyWrite::Real:
        return read + (read == "real" ? "" : ", written as a real") + ", " + std::to_string(k.decimals) +
               " decimals";
    case TKeyWrite::Flag:
        return read + ", written -1/0";
    case TKeyWrite::Bool01:
        return read + ", written 1/0";
    // These write the value in the form already named, or not at all, so nothing is added. Listing
    // them instead of using a default label lets the compiler warn when a new TKeyWrite is not
    // handled here.
    case TKeyWrite::None:
    case TKeyWrite::Integer:
    case TKeyWrite::Text:
        break;
    }
    return read;
}

std::string defaultText(const TConfigKey& k) {
    if (k.isHook())
        return "";
    // As a std::string the comparisons below test the text, not the pointer. An entry that is not
    // a hook therefore needs a non-null def.
    const std::string def = k.def;
    if (def.empty())
        return "(empty)";
    // A lone blank between backticks would be hard to see in the table, so it is put in words.
    if (def == " ")
        return "one blank";
    return code(def);
}

// Builds the bounds first, then what happens outside them. Low 100, high 60000 and Reported give
// "`100` to `60000`, clipped and reported in the message list". Without a bound the cell stays
// empty, whatever clip says.
std::string rangeText(const TConfigKey& k) {
    const TKeyRange& r = k.range;
    if (!r.limited())
        return "";
    std::string text;
    // An upper bound of INT_MAX counts as open once there is a lower one: 1 to INT_MAX reads "from
    // `1`". With no lower bound the upper one is printed as it is, since limited() has ruled out
    // that both are open.
    if (r.low == LLONG_MIN)
        text = "at most " + code(std::to_string(r.high));
    else if (r.high == LLONG_MAX || r.high == INT_MAX)
        text = "from " + code(std::to_string(r.low));
    else
        text = code(std::to_string(r.low)) + " to " + code(std::to_string(r.high));
    switch (r.clip) {
    case TKeyClip::Traced:
        return text + ", clipped with a trace line";
    case TKeyClip::Silent:
        return text + ", clipped";
    case TKeyClip::Reported:
        return text + ", clipped and reported in the message list";
    case TKeyClip::Refused:
        return text + "; outside, reported and the controller does not start";
    // The load leaves such a number alone; the range binds only the dialog, which the text after
    // the switch says.
    case TKeyClip::None:
        break;
    }
    return text + " (the dialog refuses others)";
}

// The test for both bits must come first, or a key with saves = 3 would be shown as "dialog"
// alone.
std::string savedText(const TConfigKey& k) {
    if ((k.saves & kSavedByDialog) != 0 && (k.saves & kSavedAtQuit) != 0)
        return "dialog, quit";
    if ((k.saves & kSavedByDialog) != 0)
        return "dialog";
    if ((k.saves & kSavedAtQuit) != 0)
        return "quit";
    return "";
}

std::string meaningText(const TConfigKey& k) {
    std::string text = k.doc;
    if (k.when == TKeyWhen::CdmPresent)
        text += " Read only with `CDM_Present`.";
    else if (k.when == TKeyWhen::EC71Present)
        text += " Read only with `EC71_Present`.";
    return text;
}

// A key read twice is shown once, as the read that decides.
bool shown(const TConfigKey& k) {
    // Compares addresses, not contents: ConfigKey returns the deciding entry, so an earlier read
    // of the same key is a different object and drops out. k must therefore be the table's own
    // entry, never a copy. Hooks pass before the lookup and are listed even if they share a name.
    return k.isHook() || &ConfigKey(k.section, k.key) == &k;
}

} // namespace

std::string SettingsReference() {
    std::ostringstream out;
    // This introduction is fixed text. The mmTimerInt example with its range is not taken from the
    // table, so a change of that entry has to be repeated here by hand.
    out << "# Settings reference\n"
           "\n"
           "Every key of `OxvinaNT.Ini` that the controller's configuration holds, section by section: its\n"
           "form, the default that a missing key gives, its range, which save writes it, and what it does.\n"
           "The other keys of the file are described where their feature is: the cells' calibration `C<n>`\n"
           "in the [file formats](file-formats.md); the device sections `[USB]` and `[USBDevice-<n>]`,\n"
           "`[Web]`, `[MQTT]`, `[Notify]` and the EC71 meters' frame sections in the\n"
           "[operator's guide](operators-guide.md).\n"
           "\n"
           "- **Form**: an integer is decimal or `0x` hexadecimal; a real takes `,` or `.` as decimal\n"
           "  separator and is written with a point and at most the decimals named; a flag is an integer,\n"
           "  non-zero is on; a yes/no value is on when it begins with `1`, `J`, `Y`, `j` or `y`. A value\n"
           "  that cannot be read gives the default (a real: no value).\n"
           "- **Range**: beyond it the load clips the number, or the configuration dialog refuses it.\n"
           "  Where the range says *reported*, the load posts \"Setting [Oxvina] mmTimerInt=0 out of\n"
           "  range (100 to 60000), using 100.\" to the message list; where it says *the controller\n"
           "  does not start*, no value of the range is known to work in its place and the start is\n"
           "  refused with that line. `oxvina-tool --home HOME check-config` lists them all.\n"
           "- **Saved by**: *dialog* is the configuration dialog's OK (after \"Save changes to "
           "configuration\n"
           "  file ?\"), *quit* is every quit of the controller. A save rewrites a key only where its text\n"
           "  changes; keys not listed here stay as they are in the file.\n"
           "\n"
           "This page is generated from the table of the keys (`core/ConfigKeys.cpp`); the test\n"
           "`SettingsReference.docsMatchTheTable` fails when the two differ. After a change of the table:\n"
           "\n"
           "```sh\n"
           "OXV_WRITE_SETTINGS_REFERENCE=1 build/tests/core/test_core --gtest_filter='SettingsReference*'\n"
           "```\n";
    // Collects the sections in the order of their first entry, which becomes the order of the
    // headings; a sorted set would lose it. The comparison is exact, so one section spelled in two
    // letter cases would get two headings.
    std::vector<std::string> sections;
    for (const TConfigKey& k : ConfigKeys()) {
        bool known = false;
        for (const std::string& s : sections)
            known = known || s == k.section;
        if (!known)
            sections.push_back(k.section);
    }
    // Goes through the whole table again for each section, so entries that are not adjacent in the
    // table still come under one heading, in table order.
    for (const std::string& section : sections) {
        out << "\n## [" << section << "]\n\n"
            << "| Key | Form | Default | Range | Saved by | Meaning |\n"
            << "|---|---|---|---|---|---|\n";
        // The texts enter the row unescaped: a vertical bar or a line break in a key, default or
        // doc would break the Markdown table.
        for (const TConfigKey& k : ConfigKeys())
            if (k.section == section && shown(k))
                out << "| " << code(k.key) << " | " << formText(k) << " | " << defaultText(k) << " | "
                    << rangeText(k) << " | " << savedText(k) << " | " << meaningText(k) << " |\n";
    }
    return out.str();
}

} // namespace oxv
