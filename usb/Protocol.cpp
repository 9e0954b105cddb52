/*
 * Exchanges text commands with a USB device through TFtdi and checks what comes back. setConfig
 * writes a setting and, when a read-back is wanted, calls getAnswer, which sends the request,
 * waits and lets ExtractAnswer cut the value out of the received text. Both methods repeat up to
 * kRounds times and share the error code that TFtdi keeps per handle: getAnswer may set it on
 * failure and clears it on success, and setConfig does not start while it is set.
 */
#include "Protocol.h"

#include "Clock.h"
#include "NumTools.h"
#include "StringTools.h"
#include "Trace.h"

namespace oxv::usb {

std::string ExtractAnswer(std::string_view received, std::string_view answerName) {
    const auto p = received.find(answerName);
    const auto q = received.find('#');
    if (answerName.empty() || p == std::string_view::npos || q == std::string_view::npos || p >= q)
        return {};
    const auto from = p + answerName.size();
    return std::string(received.substr(from, q - from));
}

std::string SettingText(std::string_view name, std::string_view value) {
    std::string s(name);
    if (name.size() > 1)
        s += '=';
    s += value;
    return s;
}

std::string ReadBackCommand(std::string_view name) {
    return UpperText(name) + "#";
}

std::string ReadBackAnswerName(std::string_view name) {
    return UpperText(name) + "=";
}

bool ReadBackMatches(std::string_view answer, std::string_view value) {
    // An empty answer reads as -32767, so it does not match a numeric value such as 20 and
    // setConfig writes the setting again.
    return TextToInt(answer) == TextToInt(value);
}

std::string TProtocol::getAnswer(FtHandle h, const std::string& command, const std::string& answerName) {
    const bool ft = dbg().bDebug_FT.load();
    const std::string name = m_ftdi.nameOf(h);
    const std::string what = name + ": " + "Command: " + command + ", ReRead: " + answerName;
    Trace("FT.DLL/getAnswer", what, ft);

    const int d = m_ftdi.delayOf(h);
    std::string answer;
    int round = 0;
    while (round < kRounds) {
        ++round;
        // Input left over from an earlier exchange is read and dropped, so that it is not taken
        // for the answer to this command.
        m_ftdi.ReadPending(h);
        m_ftdi.WriteText(h, command);
        TFtdi::pause(d);
        const std::string received = m_ftdi.ReadPending(h);
        answer = ExtractAnswer(received, answerName);
        if (!answer.empty())
            Trace("FT.DLL/getAnswer", "... Answer=>>" + answer + "<<", ft);
        if (answer.empty())
            TFtdi::pause(d);
        else
            break;
    }

    // A break in the last round leaves round at kRounds, the same as no answer at all, so both go
    // on to the failure part below.
    if (!answer.empty() && round < kRounds) {
        if (m_ftdi.errorOf(h) > 0) {
            Trace("FT.DLL/getAnswer", what + ": SUCCESS after FAILURE", true);
            m_ftdi.setErrorOf(h, 0);
        }
        Trace("FT.DLL/getAnswer", name + ": Answer=>" + answer + "<", ft);
        return answer;
    }
    // Failed: "C" commands (analogue measurements) may go unanswered without harm.
    if (!command.empty() && command[0] == 'C')
        return answer;
    // The first failure is traced and recorded; further ones stay quiet until a success sets the
    // code back to 0.
    if (m_ftdi.errorOf(h) == 0) {
        Trace("FT.DLL/getAnswer", what + ": " + FTErrorText("", FT_IO_ERROR), true);
        m_ftdi.setErrorOf(h, FT_IO_ERROR);
    }
    Trace("FT.DLL/getAnswer", name + ": " + "Error in Answer=>" + answer + "<", ft);
    return answer;
}

void TProtocol::setConfig(FtHandle h, const std::string& name, const std::string& value, bool reRead) {
    if (m_ftdi.errorOf(h) != 0) // a recorded error, or a handle that belongs to no device
        return;
    const bool ft = dbg().bDebug_FT.load();
    const std::string dev = m_ftdi.nameOf(h);
    Trace("FT.DLL/setConfig",
          "Device=" + dev + ": " + "setPrefix: " + name + ", setValue: " + value +
              ", bReRead: " + (reRead ? "TRUE" : "FALSE"),
          ft);
    const std::string setting = SettingText(name, value);
    const int d = m_ftdi.delayOf(h);
    std::string answer;
    bool matched = false;
    int n = 0;
    while (n < kRounds) {
        ++n;
        Trace("FT.DLL/setConfig", "Device=" + dev + ": " + "Command: >" + setting + "<, n=" + IntToText(n),
              ft);
        m_ftdi.WriteText(h, setting + "#");
        TFtdi::pause(d);
        if (!reRead)
            return;
        // getAnswer runs its own rounds, so one setting can cost up to 11 x 11 = 121 requests. An
        // error it records here does not stop this loop, and a later good answer clears it.
        answer = getAnswer(h, ReadBackCommand(name), ReadBackAnswerName(name));
        Trace("FT.DLL/setConfig", "  ...calling getAnswer returns >" + answer + "<", ft);
        if (ReadBackMatches(answer, value)) {
            matched = true;
            break;
        }
    }
    // When getAnswer has already recorded the missing answer, nothing is added; this catches a
    // device that answers with another value.
    if (!matched && m_ftdi.errorOf(h) == 0) {
        Trace("FT.DLL/setConfig",
              "Device=" + dev + ": " + "Error writing " + setting + "#, value reread: >" + answer + "<",
              ft || dbg().bDebug_USB.load());
        m_ftdi.setErrorOf(h, FT_IO_ERROR);
    }
}

} // namespace oxv::usb
