// The program: the application, the translation, the data folder taken for this run, the
// display-sleep assertion, the daily log and the main window; then the conversion of old
// local databases, the storage check and the event loop.
#include "core/files/DataFolder.h"
#include "core/files/LogSaver.h"
#include "core/files/Product.h"
#include "core/widgets/ProgressForm.h"
#include "core/widgets/Tips.h"
#include "itunes/BackupManifest.h"
#include "localdb/UpdateLocalDbThread.h"
#include "platform/iphone/SimulatedIphone.h"
#include "platform/power/IOPMAssertion.h"
#include "ui/window/MainWindow.h"
#include "ui/window/ProgramExit.h"
#include "ui/window/ProgramStart.h"

#include <QApplication>
#include <QDebug>
#include <QFileInfo>
#include <QTimer>
#include <QTranslator>

#include <memory>

namespace {

// Converts the old local databases under a non-cancellable progress form; true when it
// succeeded.
bool updateLocalDatabases()
{
    ProgressForm form(QString(), nullptr);
    form.setCancelable(false);
    UpdateLocalDbThread worker(form, nullptr);
    worker.start(QThread::InheritPriority);
    const int result = form.exec();
    form.waitForThread(worker, true);
    return result == QDialog::Accepted && !form.rejected;
}

QString storageHelpLink()
{
    const QString page = QStringLiteral("/help/storage-access.html");
    if (g_serverUrl(page).isValid())
        return g_serverLink(page, QStringLiteral("How to?"));
    return QObject::tr("How to? Make the folder %1 writable for your user.")
        .arg(QFileInfo(g_defaultSaveDirPath()).absoluteFilePath().toHtmlEscaped());
}

// With PARVELLIX_SIMULATED_IPHONE naming a content folder, a simulated iPhone on a free
// loopback port stands in for the USB device service, so that the device roads can be
// tried without an iPhone. It must run before the first device call.
std::unique_ptr<SimulatedIphone> startSimulatedIphone()
{
    if (qEnvironmentVariableIsEmpty("PARVELLIX_SIMULATED_IPHONE"))
        return nullptr;
    try {
        auto sim = std::make_unique<SimulatedIphone>();
        sim->exportAddress();
        qDebug() << "simulated iPhone at" << sim->address();
        return sim;
    } catch (const std::exception& e) {
        qWarning() << "simulated iPhone:" << e.what();
        return nullptr;
    }
}

// Plugs the simulated iPhone in a moment after the window shows.
void attachSimulatedIphone(SimulatedIphone* sim)
{
    if (!sim)
        return;
    QTimer::singleShot(1000, [sim] {
        try {
            sim->attach(qEnvironmentVariable("PARVELLIX_SIMULATED_IPHONE"));
        } catch (const std::exception& e) {
            Tips::error(QString::fromUtf8(e.what()));
        }
    });
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QTranslator translator;
    translator.load(QStringLiteral(":/en.qm"));
    app.installTranslator(&translator);
    // Nothing is read or written in the data folder before this: a second start with the
    // folder of a run that goes on is told so and ends.
    const std::unique_ptr<ProgramStart::DataFolderOwner> dataFolderOwner = ProgramStart::claimDataFolder();
    if (!dataFolderOwner)
        return 1;

    IOPMAssertionID assertion = 0;
    if (IOPMAssertionCreateWithName(QStringLiteral("NoDisplaySleepAssertion"), kIOPMAssertionLevelOn,
                                    QStringLiteral("Describe Activity Type"), &assertion) != kIOReturnSuccess)
        assertion = 0;
    logsaver_install_msghandler(g_dataSaveDir().absoluteFilePath(QStringLiteral("qlogs")), 10);
    qDebug() << "start" << QCoreApplication::applicationFilePath();
    BackupManifest::removeLeftDecryptedIndexes();
    // On a disk without file locks no database can be converted: the old ones stay.
    const bool withoutLocks = ProgramStart::warnIfDataFolderTakesNoLocks();

    const std::unique_ptr<SimulatedIphone> simulatedIphone = startSimulatedIphone();
    int result = 0;
    {
        MainWindow window;
        window.show();
        attachSimulatedIphone(simulatedIphone.get());

        bool converted = false;
        if (!withoutLocks && !UpdateLocalDbThread::pendingFolders().isEmpty())
            converted = updateLocalDatabases();
        if (converted) {
            QMetaObject::invokeMethod(&window, "close", Qt::QueuedConnection);
        } else if (!ProgramExit::requested() && !QFileInfo(g_defaultSaveDirPath()).isWritable()) {
            Tips::warning(QObject::tr("Please allow Quorvallent to access storage on Mac. ") + storageHelpLink());
        }
        // The program may have asked to end while a start-up form or box was open.
        if (!ProgramExit::requested())
            result = app.exec();
    }

    if (assertion != 0)
        IOPMAssertionRelease(assertion);
    qDebug() << "exit" << result;
    return result;
}
