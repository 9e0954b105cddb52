// The identification of a test as the test report gives it, entered in the row dialog and stored
// in the row file.
#pragma once

#include <string>

namespace oxv {

// What the test report identifies a test by: guideline, test and reference substance, inoculum,
// incubation, pH and deviations from the guideline. Free texts as entered (empty = not entered);
// stored in the row file as extra keys, each only when it is not empty.
struct TTestInfo {
    std::string guideline;                             // "OECD 301F", "ISO 9408", "AT4", ...
    std::string substance, cas, batch, purity, dosing; // test substance; dosing: how it was added
    std::string reference;                             // reference substance
    std::string inoculumSource, inoculumDate, inoculumConc;
    std::string incubationTemp; // nominal incubation temperature, e.g. "22 +- 1 C"
    std::string phStart, phEnd; // pH at the start and at the end of the test
    std::string deviations;     // deviations from the guideline
    bool operator==(const TTestInfo&) const = default;
};

// The fields in the order of the dialog and the report: row-file key, label, member.
struct TTestInfoField {
    const char* key;
    const char* label;
    std::string TTestInfo::*field;
};
inline constexpr TTestInfoField kTestInfoFields[] = {
    {"TestGuideline", "Guideline (OECD 301F, ISO 9408, AT4)", &TTestInfo::guideline},
    {"TestSubstance", "Test substance", &TTestInfo::substance},
    {"TestSubstanceCAS", "CAS number", &TTestInfo::cas},
    {"TestSubstanceBatch", "Batch", &TTestInfo::batch},
    {"TestSubstancePurity", "Purity", &TTestInfo::purity},
    {"TestSubstanceDosing", "Added as", &TTestInfo::dosing},
    {"ReferenceSubstance", "Reference substance", &TTestInfo::reference},
    {"InoculumSource", "Inoculum source", &TTestInfo::inoculumSource},
    {"InoculumDate", "Inoculum date", &TTestInfo::inoculumDate},
    {"InoculumConc", "Inoculum concentration", &TTestInfo::inoculumConc},
    {"IncubationTemp", "Incubation temperature", &TTestInfo::incubationTemp},
    {"pHStart", "pH at the start", &TTestInfo::phStart},
    {"pHEnd", "pH at the end", &TTestInfo::phEnd},
    {"Deviations", "Deviations from the guideline", &TTestInfo::deviations},
};

} // namespace oxv
