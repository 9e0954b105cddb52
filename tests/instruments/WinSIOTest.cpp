/*
 * Drives the serial port functions over a pseudo-terminal: the peer plays the meter at one end and
 * the com_ functions work on the other. Bytes cross between the ends asynchronously, so a test
 * that reads first waits until the queue holds the expected count. The fixture opens and sets the
 * port for each test and closes it afterwards. The tests of names, parity and control text need no
 * port, and the last one covers devices that cannot be opened and calls on an invalid handle.
 */
#include "WinSIO.h"
#include "MeterPort.h"
#include "PtyPeer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace oxv {
namespace {

class PtyPort : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.isOpen());
        h = com_Open(peer.slavePath());
        ASSERT_NE(h, kInvalidComHandle);
        ASSERT_TRUE(com_Set(h, 9600, 8, 1, 0));
    }
    // GoogleTest runs this even when an assertion in SetUp failed, so h may still be invalid here.
    void TearDown() override { com_Close(h); }

    sim::TPtyPeer peer;
    TComHandle h = kInvalidComHandle;
};

TEST_F(PtyPort, nothingWaiting_readGivesEmptyTextWithSuccess) {
    // Starts false, so the check below shows that the read itself reports success. An empty text
    // alone does not tell an empty queue from a failed read.
    bool ok = false;
    EXPECT_EQ(com_Read(h, ok), "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(com_Read_n(h, 4), "");
    EXPECT_EQ(com_InQue(h), 0);
}

TEST_F(PtyPort, readN_waitsUntilAllBytesAreThere) {
    ASSERT_TRUE(peer.write("abc"));
    ASSERT_TRUE(test::waitForBytes(h, 3));
    EXPECT_EQ(com_Read_n(h, 4), "");
    EXPECT_EQ(com_InQue(h), 3); // the queue is left untouched
    ASSERT_TRUE(peer.write("d"));
    ASSERT_TRUE(test::waitForBytes(h, 4));
    EXPECT_EQ(com_Read_n(h, 4), "abcd");
}

// One read returns the first 490 bytes and drops the other 110: the queue is empty afterwards, so
// a second read could not fetch them.
TEST_F(PtyPort, sixHundredBytesWaiting_readGives490AndEmptiesQueue) {
    std::string data;
    for (int i = 0; i < 600; ++i)
        data += static_cast<char>('A' + i % 26);
    ASSERT_TRUE(peer.write(data));
    ASSERT_TRUE(test::waitForBytes(h, 600));
    bool ok = false;
    const std::string got = com_Read(h, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, data.substr(0, 490));
    EXPECT_EQ(com_InQue(h), 0);
}

TEST_F(PtyPort, writeStopsAtNulAnd490Bytes) {
    // The explicit length 5 keeps the NUL and the letters after it in the string; built from the
    // literal alone it would end at AB. A result of 0 means success, even though not everything
    // was sent.
    EXPECT_EQ(com_Write(h, std::string("AB\0CD", 5)), 0);
    com_Flush(h);
    EXPECT_EQ(test::writtenToMeter(peer), "AB");

    EXPECT_EQ(com_Write(h, std::string(600, 'x')), 0);
    EXPECT_EQ(test::writtenToMeter(peer), std::string(490, 'x'));
}

// The literal is split before C because a hex escape takes in every hex digit that follows. The
// text is 14 bytes long, the count waited for.
TEST_F(PtyPort, bytesAboveSevenBit_passUnchanged) {
    ASSERT_TRUE(peer.write("1.2\xE6S/cm 2\xF8"
                           "C\r\n"));
    ASSERT_TRUE(test::waitForBytes(h, 14));
    bool ok = false;
    EXPECT_EQ(com_Read(h, ok), "1.2\xE6S/cm 2\xF8"
                               "C\r\n");
}

// The arguments run speed, data bits, stop bits, parity, while the text puts parity second. Parity
// codes are 0 none, 1 odd, 2 even; an unknown code gives an empty letter, and letters are read in
// either case.
TEST(ComSettings, controlTextAndParityLetters) {
    EXPECT_EQ(ComControlText(9600, 8, 1, 2), "baud=9600 parity=E data=8 stop=1");
    EXPECT_EQ(ComControlText(19200, 7, 2, 1), "baud=19200 parity=O data=7 stop=2");
    EXPECT_EQ(ComControlText(9600, 8, 1, 0), "baud=9600 parity=N data=8 stop=1");
    EXPECT_EQ(ComParityLetter(5), "");
    EXPECT_EQ(ComParityCode('E'), 2);
    EXPECT_EQ(ComParityCode('o'), 1);
    EXPECT_EQ(ComParityCode('n'), 0);
}

// Port numbers count from 1 and devices from 0, so COM12 becomes ttyS11. A full device path passes
// unchanged; number 0, text after the number and relative paths give an empty path.
TEST(ComSettings, portNamesMapThroughPattern) {
    struct Case {
        const char* pattern;
        const char* name;
        const char* path;
    };
    const Case cases[] = {
        {"/dev/ttyS%d", "COM1", "/dev/ttyS0"},
        {"/dev/ttyS%d", "COM12", "/dev/ttyS11"},
        {"/dev/ttyS%d", "com3", "/dev/ttyS2"},
        {"/dev/ttyUSB%d", "2", "/dev/ttyUSB1"},
        {"/dev/ttyS%d", "/dev/pts/4", "/dev/pts/4"},
        {"/dev/ttyS%d", "COM0", ""},
        {"/dev/ttyS%d", "COM1;rm", ""},
        {"/dev/ttyS%d", "../etc", ""},
        {"/dev/ttyS", "COM1", ""}, // a pattern without %d maps nothing
    };
    for (const auto& c : cases) {
        SetComPathPattern(c.pattern);
        EXPECT_EQ(ComDevicePath(c.name), c.path) << c.pattern << " " << c.name;
    }
    // The pattern is shared by the whole process, so the default is put back for the tests that
    // follow.
    SetComPathPattern("");
    EXPECT_EQ(ComPathPattern(), kDefaultComPathPattern);
    EXPECT_EQ(ComPortName("3"), "COM3");
    EXPECT_EQ(ComPortName(" /dev/ttyUSB0"), "/dev/ttyUSB0");
}

TEST(ComOpen, missingDeviceOrPlainFile_givesInvalidHandle) {
    EXPECT_EQ(com_Open("/dev/oxv-no-such-port"), kInvalidComHandle);
    // An array, not a pointer to a literal: mkstemp writes the final name over the X characters.
    char name[] = "/tmp/oxvsioXXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // The file exists and can be opened, but it is no terminal, so com_Open must refuse it.
    EXPECT_EQ(com_Open(name), kInvalidComHandle);
    ::unlink(name);
    bool ok = true;
    EXPECT_EQ(com_Read(kInvalidComHandle, ok), "");
    EXPECT_FALSE(ok);
    EXPECT_NE(com_Write(kInvalidComHandle, "x"), 0);
}

} // namespace
} // namespace oxv
