// Common set-up of the row tests (on top of the fresh process state every test begins with): a
// manual clock, a temp folder as data root, points as decimal separators, the trace log in that
// folder, and the error boxes recorded.
#pragma once

#include "Cells.h"
#include "Clock.h"
#include "Config.h"
#include "DateTimeMath.h"
#include "Messages.h"
#include "NumTools.h"
#include "Row.h"
#include "TempDir.h"
#include "TestClock.h"
#include "Texts.h"
#include "Trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace oxv::test {

inline TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return EncodeDate(y, mo, d) + EncodeTime(h, mi, s);
}

class RowsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        config().DataRoot = m_dir.file("data");
        SetDecimalComma(false);
        config().csvDecimalComma = false;
        rowEnv().errorBox = [this](const std::string& text) { m_errorBoxes.push_back(text); };
        traceLog().open(m_dir.file("trace.dbg"));
    }

    std::string traceText() const { return readFile(m_dir.file("trace.dbg")); }
    bool traced(const std::string& part) const { return traceText().find(part) != std::string::npos; }
    bool messaged(const std::string& part) {
        const auto grid = messages().FillMessageGrid();
        return std::any_of(grid.begin(), grid.end(),
                           [&](const std::string& m) { return m.find(part) != std::string::npos; });
    }

    TestClock m_clock{At(2024, 1, 15, 12, 0, 0)};
    TempDir m_dir;
    std::vector<std::string> m_errorBoxes;
};

} // namespace oxv::test
