/*
 * Turns a formula text into element counts and computes from them the molar mass and the oxygen
 * needed to oxidise the substance. ParseFormula accepts an element only when the weight table has
 * it, and MolarMass relies on that when it looks up each weight. ThOD reads the same counts, adds
 * up oxygen atoms and divides by the molar mass. The last two functions convert the nitrogen
 * choice to text and back.
 */
#include "ThOD.h"

#include <cctype>

namespace oxv {

namespace {

// Standard atomic weights (IUPAC, conventional values) of the elements the formula may hold.
const std::map<std::string, double>& atomicWeights() {
    static const std::map<std::string, double> w{{"C", 12.011},  {"H", 1.008},  {"Cl", 35.45}, {"N", 14.007},
                                                 {"Na", 22.990}, {"O", 15.999}, {"P", 30.974}, {"S", 32.06}};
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
    std::size_t i = begin;
    while (i < end) {
        const std::size_t at = i;
        // The character functions need a non-negative value; a plain char above 127 could be
        // negative.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isupper(c)) {
            const std::string why = std::isdigit(c) ? "a count without an element"
                                                    : std::string("unexpected character \"") + text[i] + "\"";
            fail(error, text, at, why);
            return std::nullopt;
        }
        std::string element(1, text[i++]);
        // A lowercase letter always joins the capital before it, so "Cl" is chlorine and "Co" is
        // rejected instead of being read as C.
        if (i < end && std::islower(static_cast<unsigned char>(text[i])))
            element += text[i++];
        if (atomicWeights().count(element) == 0) {
            fail(error, text, at, "unknown element \"" + element + "\" (allowed: C H Cl N Na O P S)");
            return std::nullopt;
        }
        long n = 1;
        if (i < end && std::isdigit(static_cast<unsigned char>(text[i]))) {
            const std::size_t digits = i;
            n = 0;
            while (i < end && std::isdigit(static_cast<unsigned char>(text[i]))) {
                n = n * 10 + (text[i] - '0');
                // Checked after each digit, so a long run of digits is refused before n can
                // overflow.
                if (n > 100000) {
                    fail(error, text, digits, "count too large");
                    return std::nullopt;
                }
                ++i;
            }
            if (n == 0) {
                fail(error, text, digits, "count 0");
                return std::nullopt;
            }
        }
        f.counts[element] += static_cast<int>(n);
    }
    return f;
}

double MolarMass(const TFormula& f) {
    double m = 0;
    for (const auto& [element, n] : f.counts)
        m += atomicWeights().at(element) * n;
    return m;
}

// For C6H12O6 the atoms are 2*6 - 6 + 0.5*12 = 12, and 16*12/180.156 gives about 1.07. Each
// nitrogen atom needs four more oxygen atoms with NO3 than with NH4.
double ThOD(const TFormula& f, TNitrogenEnd nitrogen) {
    const double c = f.count("C"), h = f.count("H"), cl = f.count("Cl"), n = f.count("N"), na = f.count("Na"),
                 o = f.count("O"), p = f.count("P"), s = f.count("S");
    // Oxygen atoms needed per molecule: C to CO2, H to H2O (less the H bound as HCl, and as NH3
    // when nitrogen ends as ammonium), N to HNO3 with nitrification, S to SO4, P to P2O5, Na to Na2O.
    double atoms = 2 * c + 3 * s + 2.5 * p + 0.5 * na - o;
    if (nitrogen == TNitrogenEnd::NH4)
        atoms += 0.5 * (h - cl - 3 * n);
    else
        atoms += 0.5 * (h - cl) + 2.5 * n;
    const double mw = MolarMass(f);
    // A formula without elements has mass 0 and yields 0 instead of a division by zero.
    return mw > 0 ? 16.0 * atoms / mw : 0.0;
}

std::string NitrogenText(TNitrogenEnd n) {
    return n == TNitrogenEnd::NO3 ? "NO3" : "NH4";
}

TNitrogenEnd NitrogenOf(const std::string& text) {
    return text == "NO3" ? TNitrogenEnd::NO3 : TNitrogenEnd::NH4;
}

} // namespace oxv
