// Entry point of every test program. Each program runs with HOME pointing at a fresh
// temporary folder, so the data folder, logs and caches of a test never touch the real
// user's files, and with Qt's offscreen platform unless a display is chosen explicitly.
// A widget test fails at once on a message box that it does not answer.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QtGlobal>

#ifdef PARVELLIX_TEST_GUI
#include "tests/support/MessageBoxRecorder.h"

#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("HOME", home.path().toUtf8());

    TestApplication app(argc, argv);
#ifdef PARVELLIX_TEST_GUI
    failOnUnexpectedBoxes();
#endif
    return RUN_ALL_TESTS();
}
