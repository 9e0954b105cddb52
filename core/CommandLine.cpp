/*
 * Reads a command line against a grammar built up by chained declarations, and words its errors
 * and help. The declaring calls append to m_options and m_positionals or switch a mode on;
 * notEmpty and immediate change the option declared last, so they must directly follow it. parse
 * then walks the arguments once from left to right, gathers what it finds in a TParsedArgs and
 * returns at the first error. The positionals are counted against the grammar only after that
 * walk.
 */
#include "CommandLine.h"

#include <algorithm>

namespace oxv {

std::string TParsedArgs::value(const std::string& name, const std::string& fallback) const {
    const auto it = m_given.find(name);
    return it == m_given.end() ? fallback : it->second;
}

TCommandLine::TCommandLine(std::string name, std::string synopsis)
    : m_name(std::move(name)), m_synopsis(std::move(synopsis)) {
    // This entry also keeps m_options from ever being empty, so back() in notEmpty and immediate
    // has an element to work on.
    flag("--help", "this text").immediate();
}

TCommandLine& TCommandLine::flag(const std::string& name, const std::string& help) {
    m_options.push_back({name, "", help, "", false, false, false});
    return *this;
}

TCommandLine& TCommandLine::option(const std::string& name, const std::string& valueName,
                                   const std::string& help, const std::string& what) {
    m_options.push_back({name, valueName, help, what, true, false, false});
    return *this;
}

TCommandLine& TCommandLine::notEmpty() {
    m_options.back().notEmpty = true;
    return *this;
}

TCommandLine& TCommandLine::immediate() {
    m_options.back().immediate = true;
    return *this;
}

TCommandLine& TCommandLine::positional(const std::string& name, bool required, bool repeats) {
    m_positionals.push_back({name, required, repeats});
    return *this;
}

TCommandLine& TCommandLine::dashWordsAreOptions() {
    m_dashWords = true;
    return *this;
}

TCommandLine& TCommandLine::stopAtPositional() {
    m_stopAtPositional = true;
    return *this;
}

const TCommandLine::TOption* TCommandLine::find(const std::string& name) const {
    // "-h" has no entry of its own; it is looked up as "--help". Of two options declared with the
    // same name, the first is found.
    const std::string& key = name == "-h" ? std::string("--help") : name;
    for (const TOption& o : m_options)
        if (o.name == key)
            return &o;
    return nullptr;
}

bool TCommandLine::isOptionWord(const std::string& arg) const {
    // A lone "-" is too short to be an option, while "--" passes as one and is unknown unless
    // declared.
    if (arg.size() < 2 || arg[0] != '-')
        return false;
    return arg[1] == '-' || arg == "-h" || m_dashWords;
}

TParsedArgs TCommandLine::parse(const std::vector<std::string>& args) const {
    TParsedArgs out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!isOptionWord(arg)) {
            if (m_stopAtPositional) {
                // m_positionals of the result stays empty in this mode, so a positional declared
                // as required would be reported missing below.
                out.m_rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
                break;
            }
            out.m_positionals.push_back(arg);
            continue;
        }
        // "--name=value" names its value in the same argument.
        const std::size_t eq = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        // Without a '=' eq is npos and the whole word is the name. "--home=/a=b" splits at the
        // first '=' into "--home" and "/a=b".
        const std::string name = arg.substr(0, eq);
        const TOption* o = find(name);
        if (!o) {
            out.m_error = "unknown option " + name;
            return out;
        }
        if (!o->takesValue) {
            if (eq != std::string::npos) {
                out.m_error = name + " takes no value";
                return out;
            }
            // Stored under the declared name, not the typed one, so "-h" is found by
            // has("--help").
            out.m_given[o->name] = "";
            // Returning here also skips the count of positionals, so a request for help is not
            // answered with a missing argument.
            if (o->immediate)
                return out;
            continue;
        }
        if (eq == std::string::npos && i + 1 >= args.size()) {
            out.m_error = name + " needs " + o->what;
            return out;
        }
        // ++i consumes the next argument, so the loop does not read the value again as an option
        // or positional.
        const std::string value = eq != std::string::npos ? arg.substr(eq + 1) : args[++i];
        if (value.empty() && o->notEmpty) {
            out.m_error = name + " needs " + o->what + " (it is empty)";
            return out;
        }
        out.m_given[o->name] = value;
    }
    // The positional arguments against those the grammar names.
    std::size_t required = 0;
    for (const TPositional& p : m_positionals)
        required += p.required ? 1 : 0;
    const bool repeats = !m_positionals.empty() && m_positionals.back().repeats;
    const std::size_t given = out.m_positionals.size();
    if (given < required) {
        // given is the index of the first positional left unfilled: with two required and one
        // given, it names m_positionals[1]. That fits as long as the required ones are declared
        // before the optional ones.
        out.m_error = m_positionals[given].name + " is missing";
    } else if (!repeats && given > m_positionals.size()) {
        out.m_error = "unexpected argument " + out.m_positionals[m_positionals.size()];
    }
    return out;
}

TParsedArgs TCommandLine::parse(int argc, char** argv) const {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return parse(args);
}

std::string TCommandLine::usage() const {
    std::string text = "usage: " + m_synopsis + "\n";
    std::vector<std::pair<std::string, std::string>> lines;
    std::size_t width = 0;
    for (const TOption& o : m_options) {
        if (o.help.empty())
            continue;
        std::string left = o.name == "--help" ? "-h, --help" : o.name;
        if (o.takesValue)
            left += " " + o.valueName;
        width = std::max(width, left.size());
        lines.emplace_back(left, o.help);
    }
    // The padding brings each help text to the same column, two spaces behind the longest left
    // side.
    for (const auto& [left, help] : lines)
        text += "  " + left + std::string(width - left.size() + 2, ' ') + help + "\n";
    return text;
}

int TCommandLine::fail(const std::string& why, int status, std::FILE* out) const {
    std::fprintf(out, "%s: %s\nusage: %s\n", m_name.c_str(), why.c_str(), m_synopsis.c_str());
    return status;
}

} // namespace oxv
