#include "Protocol.h"
#include "RunState.h"
#include "UsbTestSupport.h"

using namespace oxv;
using namespace oxv::usb;
using oxv::test::FakeBridge;

TEST(ProtocolText, answerExtraction_nameMustStandBeforeFirstHash) {
    struct Case {
        const char* received;
        const char* name;
        const char* answer;
    } cases[] = {
        {"xx T2=231#", "T2=", "231"},
        {"#T2=231#", "T2=", ""},
        {"T2=231#", "T2=", "231"},
        {"T2=231", "T2=", ""}, // no end mark
        {"Z=OXV/USB V1.4.1#\r\n", "Z=", "OXV/USB V1.4.1"},
        {"A=6#T=1;2#", "T=", ""}, // the first "#" belongs to another answer
        {"", "S=", ""},
        {"S=#", "S=", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractAnswer(c.received, c.name), c.answer) << c.received;
}

TEST(ProtocolText, settingTextAndReadBack_followNameLength) {
    struct Case {
        const char* name;
        const char* value;
        const char* setting;
        const char* readBack;
        const char* answerName;
    } cases[] = {
        {"t1", "20", "t1=20", "T1#", "T1="},
        {"i", "1", "i1", "I#", "I="},
        {"z", "", "z", "Z#", "Z="},
        {"f", "0", "f0", "F#", "F="},
        {"f1", "120", "f1=120", "F1#", "F1="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SettingText(c.name, c.value), c.setting);
        EXPECT_EQ(ReadBackCommand(c.name), c.readBack);
        EXPECT_EQ(ReadBackAnswerName(c.name), c.answerName);
    }
}

TEST(ProtocolText, readBackComparesAsIntegers) {
    EXPECT_TRUE(ReadBackMatches("05", "5"));
    EXPECT_TRUE(ReadBackMatches(" 20", "20"));
    EXPECT_FALSE(ReadBackMatches("", "0"));
    EXPECT_FALSE(ReadBackMatches("4", "5"));
}

TEST(ProtocolText, errorTexts_okForZeroEmptyOutsideTable) {
    EXPECT_EQ(FTErrorText("FT_Open(1)", 0), "OK");
    EXPECT_EQ(FTErrorText("FT_Open(1)", 2), "FT_Open(1) - Device not found...");
    EXPECT_EQ(FTErrorText("p", 8), "p Device not opened for erase...");
    EXPECT_EQ(FTErrorText("", 18), " - Communication hangs (USB reset?) ...");
    EXPECT_EQ(FTErrorText("p", 19), "");
    EXPECT_EQ(FTErrorText("p", -1), "");
}

// ---------------------------------------------------------------------------------------------

class TransportTest : public oxv::test::UsbFixture {
protected:
    FakeBridge bridge;
    oxv::test::OneDevice device;
    TFtdi ftdi{bridge, &device};
    TProtocol proto{ftdi};
    static constexpr FtHandle h = FakeBridge::kHandle;
};

TEST_F(TransportTest, readWithNothingQueued_emptyAndErrorKept) {
    device.error = 4;
    EXPECT_EQ(ftdi.ReadPending(h), "");
    EXPECT_EQ(device.error, 4);
}

TEST_F(TransportTest, zeroByteEndsReceivedText) {
    bridge.queued = std::string("T2=2\0"
                                "31#",
                                8);
    EXPECT_EQ(ftdi.ReadPending(h), "T2=2");
}

TEST_F(TransportTest, writeIsByteWiseWithDeviceDelay) {
    device.delay = 7;
    const auto t0 = clk.steadyMs();
    EXPECT_EQ(ftdi.WriteText(h, "V1#"), 3);
    EXPECT_EQ(clk.steadyMs() - t0, 21);
    EXPECT_EQ(bridge.written, "V1#");
}

TEST_F(TransportTest, failedWriteRecordedOncePerEpisode_clearedByReadWithData) {
    bridge.failWrites = true;
    EXPECT_EQ(ftdi.WriteText(h, "Z#"), -1);
    EXPECT_EQ(device.error, 4);
    EXPECT_EQ(ftdi.WriteText(h, "Z#"), 2); // the episode is already recorded
    EXPECT_EQ(tracedContaining("{FT.DLL/FT_Write} Case 1\\Cell 1-6:  - General IO error..."), 1);

    bridge.failWrites = false;
    bridge.queued = "Z=x#";
    EXPECT_EQ(ftdi.ReadPending(h), "Z=x#");
    EXPECT_EQ(device.error, 0);
    EXPECT_TRUE(traced("{FT.DLL/FT_Read} Case 1\\Cell 1-6: SUCCESS after FAILURE"));
}

TEST_F(TransportTest, unknownHandle_defaultsOfTransport) {
    EXPECT_EQ(ftdi.delayOf(99), 5);
    EXPECT_EQ(ftdi.errorOf(99), -1);
    EXPECT_EQ(ftdi.nameOf(99), "(unknown?)");
}

TEST_F(TransportTest, getAnswer_firstRoundAnswer) {
    bridge.respond = [](const std::string& c) {
        return c == "T2#" ? std::string("xx T2=231#") : std::string();
    };
    EXPECT_EQ(proto.getAnswer(h, "T2#", "T2="), "231");
    EXPECT_EQ(bridge.commands.size(), 1u);
    EXPECT_EQ(device.error, 0);
}

TEST_F(TransportTest, getAnswer_noAnswerElevenRoundsThenError4TracedOnce) {
    EXPECT_EQ(proto.getAnswer(h, "S#", "S="), "");
    EXPECT_EQ(bridge.commands.size(), 11u);
    EXPECT_EQ(device.error, 4);
    EXPECT_TRUE(
        traced("{FT.DLL/getAnswer} Case 1\\Cell 1-6: Command: S#, ReRead: S=:  - General IO error..."));
    proto.getAnswer(h, "S#", "S=");
    EXPECT_EQ(tracedContaining("General IO error"), 1);
}

// A stop request (SIGTERM) ends a long device delay: a device that never answers holds the stop for
// no more than a moment per command, whatever its delay.
TEST_F(TransportTest, stopRequested_longDeviceDelaysEndAtOnce) {
    device.delay = 60000;
    oxv::runState().stopRequested = true;
    const auto t0 = clk.steadyMs();
    EXPECT_EQ(proto.getAnswer(h, "S#", "S="), "");
    EXPECT_EQ(ftdi.WriteText(h, "V1#"), 3);
    oxv::runState().stopRequested = false;
    EXPECT_LT(clk.steadyMs() - t0, 2000);
    // Short delays are kept as they are: the stop's own commands still get their answers.
    device.delay = 7;
    oxv::runState().stopRequested = true;
    const auto t1 = clk.steadyMs();
    ftdi.WriteText(h, "V1#");
    oxv::runState().stopRequested = false;
    EXPECT_EQ(clk.steadyMs() - t1, 21);
}

TEST_F(TransportTest, getAnswer_cCommandWithoutAnswerLeavesErrorCode) {
    proto.getAnswer(h, "C3#", "C3=");
    EXPECT_EQ(device.error, 0);
}

TEST_F(TransportTest, getAnswer_answerOnlyInEleventhRoundCountsAsFailure) {
    int n = 0;
    bridge.respond = [&n](const std::string&) { return ++n == 11 ? std::string("S=9#") : std::string(); };
    EXPECT_EQ(proto.getAnswer(h, "S#", "S="), "9");
    EXPECT_EQ(device.error, 4);
}

TEST_F(TransportTest, getAnswer_answerAfterFailureClearsErrorWithTrace) {
    device.error = 4;
    bridge.respond = [](const std::string&) { return std::string("Z=OXV/USB V1.4.1#"); };
    // The answer is consumed by the read inside getAnswer, so the transport's own read sees it first.
    EXPECT_EQ(proto.getAnswer(h, "Z#", "Z="), "OXV/USB V1.4.1");
    EXPECT_EQ(device.error, 0);
}

TEST_F(TransportTest, setConfig_settingTextsAndReadBacks) {
    int t1 = 0, i = 0;
    bridge.respond = [&](const std::string& c) -> std::string {
        if (c == "t1=20#")
            t1 = 20;
        if (c == "i1#")
            i = 1;
        if (c == "T1#")
            return "T1=" + std::to_string(t1) + "#";
        if (c == "I#")
            return "I=" + std::to_string(i) + "#";
        return "";
    };
    proto.setConfig(h, "t1", "20", true);
    proto.setConfig(h, "i", "1", true);
    proto.setConfig(h, "z", "", false);
    EXPECT_EQ(bridge.commands, (std::vector<std::string>{"t1=20#", "T1#", "i1#", "I#", "z#"}));
    EXPECT_EQ(device.error, 0);
}

TEST_F(TransportTest, setConfig_readBackWithLeadingZeroMatches) {
    bridge.respond = [](const std::string& c) { return c == "T3#" ? std::string("T3=05#") : std::string(); };
    proto.setConfig(h, "t3", "5", true);
    EXPECT_EQ(bridge.commands.size(), 2u);
    EXPECT_EQ(device.error, 0);
}

TEST_F(TransportTest, setConfig_neverConfirmed_elevenWritesAndError4) {
    dbg().bDebug_USB = true;
    bridge.respond = [](const std::string& c) { return c == "T3#" ? std::string("T3=4#") : std::string(); };
    proto.setConfig(h, "t3", "5", true);
    int writes = 0;
    for (const auto& c : bridge.commands)
        writes += c == "t3=5#";
    EXPECT_EQ(writes, 11);
    EXPECT_EQ(device.error, 4);
    EXPECT_TRUE(traced("{FT.DLL/setConfig} Device=Case 1\\Cell 1-6: Error writing t3=5#, value reread: >4<"));
}

TEST_F(TransportTest, setConfig_deviceInErrorGetsNothing) {
    device.error = 2;
    proto.setConfig(h, "a1", "1", true);
    proto.setConfig(h, "s", "", false);
    EXPECT_TRUE(bridge.written.empty());
}

#include "LibFtdiBackend.h"

TEST(LibFtdiBackend, withoutBridges_countsZeroAndRefusesOpen) {
    TLibFtdiBackend backend;
    int count = -1;
    ASSERT_EQ(backend.deviceCount(count), FT_OK);
    if (count > 0)
        GTEST_SKIP() << "FT232R bridges are attached to this machine; this case needs a machine without them";
    EXPECT_EQ(count, 0);
    FtHandle h = 0;
    EXPECT_EQ(backend.open(0, h), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(h, kBadHandle);
    std::string s;
    EXPECT_EQ(backend.serialNumber(0, s), FT_DEVICE_NOT_FOUND);
    int got = 0;
    char buf[4];
    EXPECT_EQ(backend.readQueued(5, buf, 4, got), FT_INVALID_HANDLE);
}
