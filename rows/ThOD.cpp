#include "ThOD.h"

#include <cctype>

namespace oxv {

namespace {

// Standard atomic weights (IUPAC, conventional values) of the elements the formula may hold.
const std::map<std::string, double>& atomicWeights() {
    static const std::map<std::string, double> w{{"C", 12.011},  {"H", 1.008},  {"Br", 79.904}, {"Cl", 35.45},
                                                 {"F", 18.998},  {"I", 126.90}, {"K", 39.098},  {"N", 14.007},
                                                 {"Na", 22.990}, {"O", 15.999}, {"P", 30.974},  {"S", 32.06}};
    return w;
}

// pos counts from 0 in the untrimmed text, so leading blanks shift the reported position: " C0"
// reports position 3.
bool fail(std::string* error, const std::string& text, std::size_t pos, const std::string& why) {
    if (error)
        *error = "Formula [" + text + "]: " + why + " at position " + std::to_string(pos + 1) + ".";
    return false;
}

} // namespace

// Uses find, so asking for an absent element gives 0 without adding it; ThOD can therefore ask for
// all eight.
int TFormula::count(const std::string& element) const {
    const auto it = counts.find(element);
    return it == counts.end() ? 0 : it->second;
}

namespace {

// One part of a formula, text[from, to): elements with optional counts, each count times `times`.
bool parsePart(const std::string& text, std::size_t from, std::size_t to, long times, TFormula& f,
               std::string* error) {
    std::size_t i = from;
    if (i == to)
        return fail(error, text, from, "nothing after the separator");
    while (i < to) {
        const std::size_t at = i;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isupper(c)) {
            const std::string why = std::isdigit(c) ? "a count without an element"
                                                    : std::string("unexpected character \"") + text[i] + "\"";
            return fail(error, text, at, why);
        }
        std::string element(1, text[i++]);
        if (i < to && std::islower(static_cast<unsigned char>(text[i])))
            element += text[i++];
        if (atomicWeights().count(element) == 0)
            return fail(error, text, at,
                        "unknown element \"" + element + "\" (allowed: C H Br Cl F I K N Na O P S)");
        long n = 1;
        if (i < to && std::isdigit(static_cast<unsigned char>(text[i]))) {
            const std::size_t digits = i;
            n = 0;
            while (i < to && std::isdigit(static_cast<unsigned char>(text[i]))) {
                n = n * 10 + (text[i] - '0');
                if (n > 100000)
                    return fail(error, text, digits, "count too large");
                ++i;
            }
            if (n == 0)
                return fail(error, text, digits, "count 0");
        }
        f.counts[element] += static_cast<int>(n * times);
    }
    return true;
}

} // namespace

std::optional<TFormula> ParseFormula(const std::string& text, std::string* error) {
    TFormula f;
    // Blanks around the formula are allowed, inside it they are not.
    std::size_t begin = 0, end = text.size();
    while (begin < end && text[begin] == ' ')
        ++begin;
    while (end > begin && text[end - 1] == ' ')
        --end;
    if (begin == end) {
        if (error)
            *error = "Formula is empty.";
        return std::nullopt;
    }
    // Water of hydration (or another part of an adduct) after a middle dot or "*", with an
    // optional count in front: C6H12O6·H2O, CH3COONa*3H2O.
    const std::string dot = "\xC2\xB7";
    std::size_t from = begin;
    bool first = true;
    while (from <= end) {
        std::size_t sep = end, next = end;
        for (std::size_t k = from; k < end; ++k) {
            if (text[k] == '*') {
                sep = k, next = k + 1;
                break;
            }
            if (text.compare(k, dot.size(), dot) == 0) {
                sep = k, next = k + dot.size();
                break;
            }
        }
        long times = 1;
        std::size_t start = from;
        if (!first && start < sep && std::isdigit(static_cast<unsigned char>(text[start]))) {
            times = 0;
            while (start < sep && std::isdigit(static_cast<unsigned char>(text[start]))) {
                times = times * 10 + (text[start] - '0');
                if (times > 1000) {
                    fail(error, text, from, "count too large");
                    return std::nullopt;
                }
                ++start;
            }
            if (times == 0) {
                fail(error, text, from, "count 0");
                return std::nullopt;
            }
        }
        if (first && start == sep && sep != end) {
            fail(error, text, sep, "nothing before the separator");
            return std::nullopt;
        }
        if (!parsePart(text, start, sep, times, f, error))
            return std::nullopt;
        if (sep == end)
            break;
        from = next;
        first = false;
        if (from == end) {
            fail(error, text, sep, "nothing after the separator");
            return std::nullopt;
        }
    }
    return f;
}

double MolarMass(const TFormula& f) {
    double m = 0;
    for (const auto& [element, n] : f.counts)
        m += atomicWeights().at(element) * n;
    return m;
}

double ThOD(const TFormula& f, TNitrogenEnd nitrogen) {
    const double c = f.count("C"), h = f.count("H"), n = f.count("N"), o = f.count("O"), p = f.count("P"),
                 s = f.count("S");
    // Halogens end as the hydrogen halide, potassium as sodium does.
    const double x = f.count("Cl") + f.count("F") + f.count("Br") + f.count("I");
    const double alkali = f.count("Na") + f.count("K");
    // Oxygen atoms needed per molecule: C to CO2, H to H2O (less the H bound as HX, and as NH3
    // when nitrogen ends as ammonium), N to HNO3 with nitrification, S to SO4, P to P2O5, Na and K
    // to their oxides. Water of hydration adds as many H as twice its O: nothing to the demand.
    double atoms = 2 * c + 3 * s + 2.5 * p + 0.5 * alkali - o;
    if (nitrogen == TNitrogenEnd::NH4)
        atoms += 0.5 * (h - x - 3 * n);
    else
        atoms += 0.5 * (h - x) + 2.5 * n;
    const double mw = MolarMass(f);
    return mw > 0 ? 16.0 * atoms / mw : 0.0;
}

std::string NitrogenText(TNitrogenEnd n) {
    return n == TNitrogenEnd::NO3 ? "NO3" : "NH4";
}

TNitrogenEnd NitrogenOf(const std::string& text) {
    return text == "NO3" ? TNitrogenEnd::NO3 : TNitrogenEnd::NH4;
}

} // namespace oxv
