// Shared pieces of the usb tests: a manual clock with a trace file in a temporary folder, a
// scripted single bridge with literal byte strings, and a one-device registry.
#pragma once

#include "Clock.h"
#include "Config.h"
#include "FTD2xx.h"
#include "Messages.h"
#include "RunState.h"
#include "TempDir.h"
#include "TestClock.h"
#include "Trace.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace oxv::test {

// A manual clock and the trace file in a temporary folder (on top of the fresh process state
// every test begins with).
class UsbFixture : public ::testing::Test {
protected:
    void SetUp() override { traceLog().open(dir.file("Dbg/trace.Dbg")); }
    std::vector<std::string> traceTexts() const {
        std::vector<std::string> out;
        std::istringstream in(readFile(dir.file("Dbg/trace.Dbg")));
        for (std::string l; std::getline(in, l);) {
            // "dd.mm.yyyy hh:nn:ss {Category}····· text": keep "{Category} text"
            const auto open = l.find('{');
            const auto close = l.find('}', open);
            std::string text = l.substr(close + 1);
            std::size_t i = 0;
            while (i < text.size() && (text.compare(i, 2, "\xC2\xB7") == 0))
                i += 2;
            if (i < text.size() && text[i] == ' ')
                ++i;
            out.push_back(l.substr(open, close - open + 1) + " " + text.substr(i));
        }
        return out;
    }
    bool traced(const std::string& line) const {
        for (const auto& t : traceTexts())
            if (t == line)
                return true;
        return false;
    }
    int tracedContaining(const std::string& part) const {
        int n = 0;
        for (const auto& t : traceTexts())
            if (t.find(part) != std::string::npos)
                ++n;
        return n;
    }
    std::string lastMessage() {
        const auto grid = messages().FillMessageGrid();
        return grid.empty() ? std::string() : grid.front();
    }

    TestClock clk{45356.5};
    TempHome dir;
};

// One bridge (handle 7) whose device answers through a script: every complete command (up to and
// including "#") is passed to `respond`, whose text is queued for the next read.
class FakeBridge : public usb::TFtBackend {
public:
    static constexpr usb::FtHandle kHandle = 7;
    std::function<std::string(const std::string& command)> respond = [](const std::string&) {
        return std::string();
    };
    std::string written;               // every byte written, in order
    std::vector<std::string> commands; // complete commands
    std::string queued;                // bytes waiting to be read
    bool failWrites = false;

    std::string name() const override { return "fake"; }
    int deviceCount(int& count) override {
        count = 1;
        return usb::FT_OK;
    }
    int serialNumber(int, std::string& s) override {
        s = "FAKE1";
        return usb::FT_OK;
    }
    int description(int, std::string& d) override {
        d = "Fake";
        return usb::FT_OK;
    }
    int locationId(int, long& l) override {
        l = 1;
        return usb::FT_OK;
    }
    int open(int, usb::FtHandle& h) override {
        h = kHandle;
        return usb::FT_OK;
    }
    int close(usb::FtHandle) override { return usb::FT_OK; }
    int setBaudRate(usb::FtHandle, int) override { return usb::FT_OK; }
    int setFlowControlNone(usb::FtHandle) override { return usb::FT_OK; }
    int setDataCharacteristics8N1(usb::FtHandle) override { return usb::FT_OK; }
    int readQueued(usb::FtHandle, char* buffer, int maxBytes, int& got) override {
        got = static_cast<int>(std::min<std::size_t>(queued.size(), static_cast<std::size_t>(maxBytes)));
        std::copy(queued.begin(), queued.begin() + got, buffer);
        queued.erase(0, static_cast<std::size_t>(got));
        return usb::FT_OK;
    }
    int write(usb::FtHandle, const char* data, int size, int& n) override {
        if (failWrites) {
            n = 0;
            return usb::FT_IO_ERROR;
        }
        for (int i = 0; i < size; ++i) {
            written += data[i];
            m_pending += data[i];
            if (data[i] == '#') {
                commands.push_back(m_pending);
                queued += respond(m_pending);
                m_pending.clear();
            }
        }
        n = size;
        return usb::FT_OK;
    }

private:
    std::string m_pending;
};

// The registry of one device on FakeBridge::kHandle.
class OneDevice : public usb::TDeviceRegistry {
public:
    int error = 0;
    int delay = 5;
    bool knownHandle(usb::FtHandle h) const override { return h == FakeBridge::kHandle; }
    int delayOfHandle(usb::FtHandle) const override { return delay; }
    int errorOfHandle(usb::FtHandle) const override { return error; }
    void setErrorOfHandle(usb::FtHandle, int code) override { error = code; }
    std::string fullNameOfHandle(usb::FtHandle, bool) const override { return "Case 1\\Cell 1-6"; }
};

} // namespace oxv::test
