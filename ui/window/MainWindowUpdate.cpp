// The daily update check, the advertisement link in the status bar and the program's
// own exit after an obligatory update.
#include "ui/window/MainWindow.h"

#include "core/files/DataFolder.h"
#include "core/files/Product.h"
#include "core/widgets/Tips.h"
#include "ui/window/ProgramExit.h"
#include "ui/window/UpdateCheck.h"

#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

QString dataFile(const char* name)
{
    return g_dataSaveDir().filePath(QLatin1String(name));
}

// Sends a GET whose reply is dropped as soon as it grows past the limit.
void get(QNetworkAccessManager& client, const QUrl& url)
{
    QNetworkReply* reply = client.get(QNetworkRequest(url));
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > UpdateCheck::kMaxReplyBytes)
            reply->abort();
    });
}

}  // namespace

void MainWindow::startUpdateCheck()
{
    const QString host = g_serverHost();
    if (host.isEmpty())
        return;
    QFile stamp(dataFile(UpdateCheck::kStampFile));
    const QByteArray last = stamp.open(QIODevice::ReadOnly) ? stamp.readAll() : QByteArray();
    if (!UpdateCheck::isDue(last, QDateTime::currentSecsSinceEpoch()))
        return;
    connect(&checkVersionClient, &QNetworkAccessManager::finished, this, &MainWindow::onCheckVersionReadyRead);
    connect(&advLinkClient, &QNetworkAccessManager::finished, this, &MainWindow::onGetAdvLinkRead);
    get(checkVersionClient, UpdateCheck::checkVersionUrl(host));
    get(advLinkClient, UpdateCheck::advLinkUrl(host));
}

void MainWindow::onCheckVersionReadyRead(QNetworkReply* reply)
{
    reply->deleteLater();
    QByteArray body;
    if (!UpdateCheck::readReply(*reply, body))
        return;
    const QString url = UpdateCheck::downloadUrl(body);
    const QString stampPath = dataFile(UpdateCheck::kStampFile);
    if (!url.isEmpty()) {
        if (!QFile::exists(stampPath)) {
            g_showMessageBox(QMessageBox::Warning,
                             tr("This version of Quorvallent software has become obsolete. Please download the "
                                "latest version to install on your computer."),
                             QMessageBox::Ok, {{QMessageBox::Ok, tr("Download")}});
            g_openLink(url);
            exitProgram();
            return;
        }
        const int answer = g_showMessageBox(
            QMessageBox::Question,
            tr("A new version of %1 is available. To support your phone, please download the latest version.")
                .arg(g_productTitle()),
            QMessageBox::Ok | QMessageBox::Cancel,
            {{QMessageBox::Ok, tr("Download now")}, {QMessageBox::Cancel, tr("Download later")}});
        if (answer == QMessageBox::Ok) {
            g_openLink(url);
            close();
            exitProgram();
            return;
        }
    }
    QFile stamp(stampPath);
    if (stamp.open(QIODevice::WriteOnly | QIODevice::Truncate))
        stamp.write(QByteArray::number(QDateTime::currentSecsSinceEpoch()));
}

void MainWindow::onGetAdvLinkRead(QNetworkReply* reply)
{
    reply->deleteLater();
    QByteArray body;
    if (!UpdateCheck::readReply(*reply, body))
        return;
    const QString link = UpdateCheck::restyledAdvLink(body);
    if (link.isEmpty())
        return;
    statusLabel->setText(link);
    QFile file(dataFile(UpdateCheck::kAdvFile));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(link.toUtf8());
}

void MainWindow::exitProgram()
{
    ProgramExit::request();
}
