#include "core/widgets/ProgressForm.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/MessageBoxRecorder.h"
#include "tests/ui/MainWindowFixture.h"
#include "ui/window/ProgramExit.h"
#include "ui/window/UpdateCheck.h"

#include <gtest/gtest.h>

#include <atomic>

#include <QDateTime>
#include <QDesktopServices>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

namespace {

// A data folder, a loopback server (none: PARVELLIX_SERVER empty), the links opened
// and the exits asked for.
struct UpdateEnv : QObject {
    Q_OBJECT
public:
    Home home;
    LoopbackHttpServer server;
    QList<QUrl> opened;
    int exits = 0;
    explicit UpdateEnv(bool withServer = true)
    {
        qputenv("PARVELLIX_SERVER", withServer ? server.hostAndPort().toUtf8() : QByteArray());
        QDesktopServices::setUrlHandler("http", this, "open");
        ProgramExit::resetForTest();
        ProgramExit::setHook([this] { ++exits; });
    }
    ~UpdateEnv() override { ProgramExit::setHook({}); }
    // Writes `write` when given, else reads.
    QByteArray file(const char* name, const QByteArray& write = {}) const
    {
        QFile f(g_dataSaveDir().filePath(name));
        if (!write.isEmpty())
            return f.open(QIODevice::WriteOnly) && f.write(write) ? write : "<unwritten>";
        return f.open(QIODevice::ReadOnly) ? f.readAll() : "<none>";
    }
public slots:
    void open(const QUrl& url) { opened << url; }
};

QByteArray secondsAgo(qint64 s) { return QByteArray::number(QDateTime::currentSecsSinceEpoch() - s); }

struct UpdateWindow : TestWindow {
    using MainWindow::advLinkClient;
    using MainWindow::checkVersionClient;
};

TEST(MainWindowUpdateTest, CheckIsDueOnceADayAndOnAStampThatIsNoPastTime)
{
    const QByteArray stamps[] = {"1699913600", {"1699999000\0x", 12}, "1699913599", "", "0", "abc", "1700000500"};
    for (int i = 0; i < 7; ++i)  // the first two lie within 86,400 s
        EXPECT_EQ(UpdateCheck::isDue(stamps[i], 1700000000), i >= 2) << stamps[i].constData();
    EXPECT_EQ(UpdateCheck::downloadUrl({"HTTP://e.test/new\0x", 19}), "HTTP://e.test/new");
    for (const char* body : {"http://x/a b", "http://x/a\n", "http://", "https://x/", "http://x/\xc3\xa9"})
        EXPECT_TRUE(UpdateCheck::downloadUrl(body).isEmpty()) << body;
}

TEST(MainWindowUpdateTest, NothingIsSentWithinADayOrWithoutAServer)
{
    for (const bool withServer : {true, false}) {
        UpdateEnv env(withServer);
        const QByteArray stamp = withServer ? env.file(UpdateCheck::kStampFile, secondsAgo(100)) : "<none>";
        TestWindow window;
        QTest::qWait(200);
        EXPECT_TRUE(env.server.requests.isEmpty());
        EXPECT_EQ(env.file(UpdateCheck::kStampFile), stamp);
    }
}

TEST(MainWindowUpdateTest, RepliesDecideBoxStampLinkAndExit)
{
    const QString pid = "5E0B9C2D7A4F61E8B3D02C9A7F164E5B";
    const QByteArray adv = "<A HREF=\"http://x\">Go</A>", url = "HTTP://example.test/new", old = "100000";
    const QByteArray styled = "<a style=\"color:#FF6016;text-decoration:none;\" HREF=\"http://x\">Go</A>";
    const QStringList offer{"Download now", "Download later"};
    const struct {
        QByteArray stamp;  // "<none>": the first check ever
        HttpAnswer update, advert;
        int press;
        QStringList buttons;  // of the one box shown
        bool exits;
        QByteArray savedAdv;
    } cases[] = {
        {old, {200, url, 3}, {200, adv}, QMessageBox::Cancel, offer, false, styled},
        {old, {200, url}, {200, "hello"}, QMessageBox::Ok, offer, true, "old"},
        {"<none>", {200, url, 3}, {200, adv, 2}, QMessageBox::Ok, {"Download"}, true, styled},
        {old, {500, url}, {500, adv}, QMessageBox::Ok, {}, false, "old"},
        {old, {200, "http://x/\";touch f;\""}, {200, ""}, QMessageBox::Ok, {}, false, "old"},
    };
    qRegisterMetaType<QNetworkReply*>();
    for (const auto& c : cases) {
        SCOPED_TRACE((c.update.body + QByteArray::number(c.press)).constData());
        UpdateEnv env;
        env.file(UpdateCheck::kStampFile, c.stamp != "<none>" ? c.stamp : "");
        env.file(UpdateCheck::kAdvFile, "old");
        env.server.answer = [&](const RecordedHttpRequest& r) { return r.path.startsWith("/adv") ? c.advert : c.update; };
        MessageBoxRecorder boxes(c.press);
        UpdateWindow window;
        window.show();
        QSignalSpy update(&window.checkVersionClient, &QNetworkAccessManager::finished);
        QSignalSpy advert(&window.advLinkClient, &QNetworkAccessManager::finished);
        EXPECT_TRUE(QTest::qWaitFor([&] { return update.size() + advert.size() == 2; }, 5000));
        (void)QTest::qWaitFor([&] { return env.exits > 0; }, c.exits ? 2000 : 0);
        QStringList paths;
        for (const RecordedHttpRequest& r : env.server.requests)
            paths << QString::fromLatin1(r.method + ' ' + r.path);
        paths.sort();
        EXPECT_EQ(paths, QStringList({"GET /adv.php?pid=" + pid, "GET /sms_check_update.php?pid=" + pid + "&ver=72&q=1"}));
        EXPECT_EQ(boxes.boxes.value(0).buttonTexts, c.buttons);
        EXPECT_LE(boxes.boxes.size(), 1);
        EXPECT_EQ(env.opened, c.exits ? QList<QUrl>{QUrl("http://example.test/new")} : QList<QUrl>());
        EXPECT_EQ(env.exits, int(c.exits));
        EXPECT_EQ(window.isVisible(), !c.exits);
        // The stamp moves on unless the reply failed or the program ended.
        const bool stamped = !c.exits && c.update.status == 200;
        EXPECT_EQ(env.file(UpdateCheck::kStampFile).toLongLong() / 100,
                  stamped ? QDateTime::currentSecsSinceEpoch() / 100 : c.stamp.toLongLong() / 100);
        EXPECT_EQ(env.file(UpdateCheck::kAdvFile), c.savedAdv);
        EXPECT_EQ(window.findChild<QLabel*>("statusLabel")->text(), QString::fromUtf8(c.savedAdv));
        EXPECT_FALSE(QFile::exists("f"));
    }
}

TEST(MainWindowUpdateTest, TheAdvertisementOpensOnlyWebAddresses)
{
    UpdateEnv env(false);
    QDesktopServices::setUrlHandler("file", &env, "open");
    UpdateWindow window;
    QLabel* label = window.findChild<QLabel*>("statusLabel");
    for (const char* link : {"file:///etc/passwd", "javascript:x()", "http://", "http://x/a b", "http://x/go"})
        emit label->linkActivated(QString::fromLatin1(link));
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_EQ(env.opened, QList<QUrl>{QUrl("http://x/go")});
}

// The program's own exit, and Quit pressed during a job: that asks the cancel question
// first (No lets the job go on, Yes cancels it), and the program ends once the worker
// has. A job that cannot be cancelled ends first, with no question.
TEST(MainWindowUpdateTest, ExitAndQuitCancelARunningFormAndWaitForItsWorker)
{
    enum Way { Exit, QuitKey, QuitKeyUncancelable };
    for (const Way way : {Exit, QuitKey, QuitKeyUncancelable}) {
        SCOPED_TRACE(way);
        UpdateEnv env(false);
        MessageBoxRecorder boxes(QMessageBox::No);
        TestWindow window;
        window.show();
        ProgressForm form(QString(), &window);
        form.setCancelable(way != QuitKeyUncancelable);
        std::atomic<bool> wentOn{false};  // still running after the first Quit
        std::unique_ptr<QThread> worker(QThread::create([&] {
            while (!form.cancelRequested() && !(way == QuitKeyUncancelable && wentOn))
                QThread::msleep(5);
            if (way == QuitKeyUncancelable)
                form.invokeSucceed(QString());
        }));
        worker->start();
        QTimer::singleShot(50, &window, [&] {
            if (way == Exit)
                return window.exitProgram();
            QTest::keyClick(&form, Qt::Key_Q, Qt::ControlModifier);
            wentOn = form.isVisible() && !form.rejected && env.exits == 0;
            boxes.answer = QMessageBox::Yes;
            QTest::keyClick(&form, Qt::Key_Q, Qt::ControlModifier);
        });
        QTimer::singleShot(20000, &form, [&] { form.cancelNow(); });  // a key that did nothing fails, not hangs
        EXPECT_EQ(form.exec(), way == QuitKeyUncancelable ? 1 : 0);
        form.waitForThread(*worker, true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return env.exits == 1; }, 10000));  // a hang bound, not a timing
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(wentOn, way != Exit);
        EXPECT_EQ(boxes.boxes.size(), way == QuitKey ? 2 : 0);
    }
}

}  // namespace

#include "MainWindowUpdateGuiTest.moc"
