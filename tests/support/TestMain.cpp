// The main of every test executable: the Qt application its tests need (OXV_TEST_QT_APP: 1 a
// QCoreApplication for event loops, 2 a QGuiApplication for painting, 3 a QApplication for windows;
// on the offscreen platform unless QT_QPA_PLATFORM says otherwise), GoogleTest, and the process
// state reset around every test.
#include "ProcessState.h"

#include "PassWd.h"

#include <gtest/gtest.h>

#if OXV_TEST_QT_APP == 3
#include <QApplication>
using TTestApplication = QApplication;
#elif OXV_TEST_QT_APP == 2
#include <QGuiApplication>
using TTestApplication = QGuiApplication;
#elif OXV_TEST_QT_APP == 1
#include <QCoreApplication>
using TTestApplication = QCoreApplication;
#endif

#include <cstdlib>

int main(int argc, char** argv) {
#ifdef OXV_TEST_QT_APP
    if (const char* p = std::getenv("QT_QPA_PLATFORM"); p == nullptr || *p == '\0')
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TTestApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    oxv::InitPasswords();
    oxv::test::resetProcessStateAroundEveryTest();
    return RUN_ALL_TESTS();
}
