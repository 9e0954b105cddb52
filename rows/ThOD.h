// Theoretical oxygen demand (ThOD) of a test substance from its molecular formula, as the cell
// dialog offers it for BTh1: elements C H Br Cl F I K N Na O P S with optional counts, no
// parentheses; water of hydration after a middle dot or "*" with an optional count
// (C6H12O6·H2O, CH3COONa*3H2O) adds to the molar mass, not to the oxygen demand.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace oxv {

// What the nitrogen of the substance ends as: ammonium (no nitrification) or nitrate.
enum class TNitrogenEnd { NH4, NO3 };

// A parsed formula: the count of every element that occurs (repeated elements are added up).
struct TFormula {
    std::map<std::string, int> counts;
    int count(const std::string& element) const;
};

// The formula, or nullopt with *error set to a message that names the position (from 1).
std::optional<TFormula> ParseFormula(const std::string& text, std::string* error);

// Molar mass in g/mol from standard atomic weights.
double MolarMass(const TFormula& f);

// ThOD in mg O2 per mg substance.
double ThOD(const TFormula& f, TNitrogenEnd nitrogen);

// "NH4" / "NO3" and back (anything but "NO3" is NH4).
std::string NitrogenText(TNitrogenEnd n);
TNitrogenEnd NitrogenOf(const std::string& text);

} // namespace oxv
