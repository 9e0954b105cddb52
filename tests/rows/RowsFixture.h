// Common set-up of the row tests: a manual clock, default settings, a temp folder as data root,
// the trace log in that folder, and empty cell model and row registry.
#pragma once

#include "Cells.h"
#include "Clock.h"
#include "Config.h"
#include "DateTimeMath.h"
#include "Messages.h"
#include "NumTools.h"
#include "Row.h"
#include "TempDir.h"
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
        setClock(&m_clock);
        m_clock.set(At(2024, 1, 15, 12, 0, 0));
        // Replaces the whole configuration, so DataRoot and other settings must be assigned after
        // it or they would be lost.
        config() = TConfig{};
        config().DataRoot = m_dir.file("data");
        SetDateTimeFormat("GE");
        SetDecimalComma(false);
        config().csvDecimalComma = false;
        texts().clear();
        rowRegistry().clear();
        cells().resetAll(0);
        rowEnv() = TRowEnv{};
        ForgetDataFileErrors();
        SetDataFileWriteFault(nullptr);
        // Error texts are collected for the test to inspect. This has to follow the reset of
        // rowEnv(), which would drop the handler.
        rowEnv().errorBox = [this](const std::string& text) { m_errorBoxes.push_back(text); };
        traceLog().close();
        traceLog().open(m_dir.file("trace.dbg"));
    }
    // Global state must let go of this fixture: m_clock dies with it, and the registry was given
    // addresses of rows local to the test, which no longer exist here.
    void TearDown() override {
        SetDataFileWriteFault(nullptr);
        ForgetDataFileErrors();
        traceLog().close();
        rowRegistry().clear();
        setClock(nullptr);
    }

    // Reads the file while the log is still open, so a line is found only once it has reached the
    // disk.
    std::string traceText() const { return readFile(m_dir.file("trace.dbg")); }
    bool traced(const std::string& part) const { return traceText().find(part) != std::string::npos; }
    // SetUp does not empty the message list, so a test that depends on its own messages has to
    // clear it first.
    bool messaged(const std::string& part) {
        const auto grid = messages().FillMessageGrid();
        return std::any_of(grid.begin(), grid.end(), [&](const std::string& m) { return m.find(part) != std::string::npos; });
    }

    ManualClock m_clock;
    TempDir m_dir;
    std::vector<std::string> m_errorBoxes;
};

} // namespace oxv::test
