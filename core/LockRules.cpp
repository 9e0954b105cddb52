#include "LockRules.h"

#include "DialogRules.h"

#include "Trace.h"

#include <atomic>
#include <exception>
#include <string>
#include <vector>

namespace oxv {

namespace {

// Per thread: how deep it holds a TNoIoMutex, and the work waiting for the release.
thread_local int t_depth = 0;
thread_local std::vector<std::function<void()>> t_deferred;

std::atomic<long> g_violations{0};
thread_local bool t_windowThread = false; // the thread that serves the window's events
std::atomic<long> g_windowIo{0};          // device writes made on it (traced once)
std::atomic<long> g_dialogsUnderLock{0};  // dialogs opened while the rows lock was held

void runDeferred() {
    // Work that itself takes the lock and asks for more is run in its turn.
    while (t_depth == 0 && !t_deferred.empty()) {
        std::vector<std::function<void()>> work;
        work.swap(t_deferred);
        for (auto& w : work) {
            try {
                w();
            } catch (const std::exception& e) {
                Trace("RunOutsideLocks", std::string("device work failed: ") + e.what(), true);
            } catch (...) {
                Trace("RunOutsideLocks", "device work failed", true);
            }
        }
    }
}

} // namespace

void TNoIoMutex::lock() {
    m_mutex.lock();
    ++t_depth;
}

bool TNoIoMutex::try_lock() {
    if (!m_mutex.try_lock())
        return false;
    ++t_depth;
    return true;
}

void TNoIoMutex::unlock() {
    --t_depth;
    m_mutex.unlock();
    if (t_depth == 0)
        runDeferred();
}

bool HoldsNoIoLock() {
    return t_depth > 0;
}

void RunOutsideLocks(std::function<void()> work) {
    if (!work)
        return;
    if (t_depth == 0) {
        work();
        return;
    }
    t_deferred.push_back(std::move(work));
}

void NoteDeviceIo(const char* where) {
    if (t_windowThread && g_windowIo.fetch_add(1) == 0)
        Trace("LockRules", std::string(where) + ": device I/O on the window's thread", true);
    if (t_depth == 0)
        return;
    g_violations.fetch_add(1);
    Trace("LockRules", std::string(where) + ": device I/O while the rows lock is held", true);
}

long DeviceIoUnderLockCount() {
    return g_violations.load();
}

void MarkWindowThread(bool on) {
    t_windowThread = on;
}

long DeviceIoOnWindowThreadCount() {
    return g_windowIo.load();
}

void NoteDialogOpened(const char* what) {
    if (t_depth == 0)
        return;
    g_dialogsUnderLock.fetch_add(1);
    Trace("LockRules", std::string(what) + ": dialog opened while the rows lock is held", true);
}

long DialogsUnderLockCount() {
    return g_dialogsUnderLock.load();
}

} // namespace oxv
