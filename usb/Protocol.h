// The command language of the USB devices: commands end with "#", answers carry "NAME=value#".
// Pure text functions build commands and take answers apart; getAnswer and setConfig run the
// exchanges with their rounds, waits and error codes.
#pragma once

#include "FTD2xx.h"

#include <string>
#include <string_view>

namespace oxv::usb {

// The value after answerName up to the first "#", when answerName stands before that "#";
// "" otherwise ("xx T2=231#" gives "231", "#T2=231#" gives "").
std::string ExtractAnswer(std::string_view received, std::string_view answerName);
// The setting text without "#": "t1" + "20" -> "t1=20", "i" + "1" -> "i1", "z" + "" -> "z".
std::string SettingText(std::string_view name, std::string_view value);
// Read-back request and answer name of a setting: "t3" -> "T3#" / "T3=".
std::string ReadBackCommand(std::string_view name);
std::string ReadBackAnswerName(std::string_view name);
// Both read as integers with the token rule (no number = -32767): "05" matches "5".
bool ReadBackMatches(std::string_view answer, std::string_view value);

class TProtocol {
public:
    static constexpr int kRounds = 11;

    explicit TProtocol(TFtdi& ftdi) : m_ftdi(ftdi) {}
    TFtdi& ftdi() { return m_ftdi; }

    // Asks for one value; "" when no answer came within ten rounds (an answer found only in the
    // eleventh round is returned as well but counts as a failure and records error code 4, unless
    // the command begins with "C").
    std::string getAnswer(FtHandle h, const std::string& command, const std::string& answerName);
    // Sends one setting; with reRead reads it back until it matches (at most eleven writes; no
    // match records error code 4). A device with a recorded error gets nothing.
    void setConfig(FtHandle h, const std::string& name, const std::string& value, bool reRead);

private:
    TFtdi& m_ftdi;
};

} // namespace oxv::usb
