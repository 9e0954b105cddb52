// The rule of the rows lock: no device I/O and no wait while it is held.
//
// TNoIoMutex is the rows lock: a recursive mutex whose waiting counts as waiting on the clock
// (TClockMutex) and which knows, per thread, whether the thread holds it. Device work asked for
// while the calling thread holds it (a cell started, held or stopped inside a row change) does not
// run there: RunOutsideLocks keeps it and runs it, in order, right after the thread has released the
// lock for the last time. So a row change never sends a device command, nor waits for the poll
// tick, with the lock held that the tick needs.
//
// The lowest write paths (FTDI bridges, serial ports) call NoteDeviceIo(); a write on a thread that
// holds the lock is counted as a violation (traced), which the tests check to be zero; so is a
// write on the window's thread.
#pragma once

#include "Clock.h"

#include <functional>

namespace oxv {

class TNoIoMutex {
public:
    void lock();
    bool try_lock();
    void unlock();

private:
    TClockMutex m_mutex;
};

// True while the calling thread holds a TNoIoMutex.
bool HoldsNoIoLock();

// Runs work now, or, while the calling thread holds a TNoIoMutex, right after it releases the last
// one (on the same thread, in the order asked). Exceptions of the work are traced, not passed on.
void RunOutsideLocks(std::function<void()> work);

// Called by every device write; counts a write made under the rows lock, and one made on the
// window's thread.
void NoteDeviceIo(const char* where);
// Device writes made under the rows lock since the start (0 in a sound run).
long DeviceIoUnderLockCount();

// The window never waits on a device: the thread that serves its events marks itself, and a device
// write made on it is counted (and traced the first time).
void MarkWindowThread(bool on = true);
// Device writes made on the window's thread since the start (0 in a sound run).
long DeviceIoOnWindowThreadCount();

} // namespace oxv
