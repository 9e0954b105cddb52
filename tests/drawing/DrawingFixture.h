// Rows built in memory for the graph and printout tests, and a fixture that resets the
// process-wide configuration, texts and number formats.
#pragma once

#include "Config.h"
#include "DateTimeMath.h"
#include "NumTools.h"
#include "Row.h"
#include "Texts.h"
#include "Trace.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace oxv::test {

inline const TDateTime kT0 = EncodeDate(2026, 3, 2) + EncodeTime(8, 0, 0, 0);

// A started row of `cells` cells (physical 1..cells, 250 ml, tact 30, so O2mgl equals the count)
// with `slots` slots one hour apart; cell i counts 10 x i x s at slot s, 21.5 degrees.
inline void fillRow(TRow& r, int cells, int slots) {
    r.Name = "Sludge A";
    r.UniqueNr = 4711;
    r.State = 4;
    r.Tact = 30;
    r.Start = kT0;
    r.Stop = kT0 + 5;
    r.Comment[1] = "first line";
    r.NrCells = cells;
    r.RTVSize = slots + 1;
    r.RTV.assign(static_cast<size_t>(slots + 2), TRTVSlot{});
    for (int s = 1; s <= slots; ++s)
        r.RTV[static_cast<size_t>(s)] = {kT0 + (s - 1) / 24.0, 215};
    r.iRTV = slots;
    for (int i = 1; i <= cells; ++i) {
        TRowCell& rc = r.RowCells[static_cast<size_t>(i)];
        rc.CellNr = i;
        rc.Vol = 250;
        rc.State = 4;
        rc.Designation = "cell " + std::to_string(i);
        rc.Values.assign(static_cast<size_t>(slots + 2), TValueSlot{});
        for (int s = 1; s <= slots; ++s)
            rc.Values[static_cast<size_t>(s)].O2 = 10 * i * s;
    }
}

// With OXV_KEEP_PDF=DIR set, a test's PDF is copied to DIR/name (how the pictures in docs/ are made:
// OXV_KEEP_PDF=/tmp/pdf build/tests/drawing/test_drawing, then pdftoppm -png -r 60 on the files).
inline void keepPdf(const std::string& pdf, const std::string& name) {
    if (const char* dir = std::getenv("OXV_KEEP_PDF")) {
        std::error_code ec;
        std::filesystem::copy_file(pdf, std::string(dir) + "/" + name,
                                   std::filesystem::copy_options::overwrite_existing, ec);
    }
}

// On top of the fresh process state every test begins with: points as decimal separators (a test
// that wants the comma says so) and the trace log in a temporary folder.
class DrawingTest : public ::testing::Test {
protected:
    void SetUp() override {
        config().csvDecimalComma = false;
        SetDecimalComma(false);
        traceLog().open(tmp.file("trace.Dbg"));
    }
    std::string traceText() { return readFile(tmp.file("trace.Dbg")); }

    TempDir tmp;
};

} // namespace oxv::test
