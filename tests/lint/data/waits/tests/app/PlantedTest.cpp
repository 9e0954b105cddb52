// Planted faults of the test-waits check: each marked line is one fault, the others are none.
#include <chrono>
#include <thread>

void faults() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // fault: sleep_for
    ::usleep(20000);                                             // fault: usleep
    sleep(1);                                                    // fault: sleep
    QThread::msleep(5);                                          // fault: QThread::msleep
    QTest::qWait(10);                                            // fault: qWait
    const auto t0 = std::chrono::steady_clock::now();            // fault: steady_clock
    QElapsedTimer timer;                                         // fault: QElapsedTimer
    // A comment that gives no reason.
    std::this_thread::sleep_for(std::chrono::milliseconds(1)); // fault: no reason given

    std::this_thread::sleep_for(std::chrono::milliseconds(1)); // fault: the reason below is another line's
    // A moment of real time for the line below only.
}

void noFaults() {
    // std::this_thread::sleep_for in a comment, /* usleep(1) */ in another
    spawn({"/bin/sleep", "30"});      // a string
    clk.sleepMs(1000);                // the clock's sleep: clock time on a manual clock
    plant.sleep(3);                   // a member of something else
    clock().sleepUntilMs(5, nullptr); // the clock again
    EXPECT_TRUE(waitUntil(
        "it happened", [&] { return done; }, realTime()));
    // A moment of real time, waiting for nothing: the threads the clock woke run into their
    // work (the overlap is what the test is after).
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    ::usleep(5000); // real time on purpose: the child is killed at a random moment
}
