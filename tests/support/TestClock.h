// A manual clock that is the process clock while it lives: a fixture's member (or a test's local)
// instead of setClock(&clk) in SetUp and setClock(nullptr) in TearDown.
#pragma once

#include "Clock.h"

namespace oxv::test {

class TestClock : public ManualClock {
public:
    explicit TestClock(TDateTime start = 45000.5) : ManualClock(start) { setClock(this); }
    ~TestClock() override { setClock(nullptr); }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;
};

} // namespace oxv::test
