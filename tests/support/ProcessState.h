// The process-wide state of the controller's layers (the settings, texts, message list, trace,
// run-state flags, passwords, the cell model, the row list and its hooks, the instruments' cycles,
// the modal-dialog hook, the clock) put back as a fresh process has it.
//
// Every test of every test executable begins and ends with resetProcessState() (the tests' main
// installs it around each test), so no test sees what another one left behind and a fixture only
// sets what it needs on top. A new process-wide object is reset in ProcessState.cpp, nowhere else.
#pragma once

namespace oxv::test {

// Puts back the state of every layer the calling executable links. Call it on the main thread with
// no controller running (the tests' fixtures stop theirs in TearDown).
void resetProcessState();

// Makes resetProcessState() run before and after every test (the tests' main calls it once).
void resetProcessStateAroundEveryTest();

} // namespace oxv::test
