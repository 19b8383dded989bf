#include "core/widgets/ErrorReport.h"

#include "core/files/Product.h"

#include <QCoreApplication>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>

namespace {

// A report that gets no answer is dropped after this long, so its objects are freed.
constexpr int kReportTimeoutMs = 60000;

}  // namespace

QString base64_var(const QString& text)
{
    QString encoded = QString::fromLatin1(text.toUtf8().toBase64());
    encoded.replace(QLatin1Char('/'), QLatin1Char('!'));
    encoded.replace(QLatin1Char('='), QLatin1Char('-'));
    return encoded;
}

QByteArray g_errorReportBody(const QString& err)
{
    static const QRegularExpression lineBreak(QStringLiteral("< *br */?>"),
                                              QRegularExpression::CaseInsensitiveOption);
    QString prepared = err;
    prepared.replace(lineBreak, QStringLiteral("\r\n"));
    prepared.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    prepared.replace(QLatin1Char('>'), QStringLiteral("&gt;"));

    const QString title = QCoreApplication::translate("QObject", g_productTitle().toUtf8().constData());
    const QString body = QStringLiteral("prod=") + base64_var(title)
                         + QStringLiteral("&ver=") + base64_var(g_productVersion())
                         + QStringLiteral("&err=") + base64_var(prepared);
    return body.toUtf8();
}

QNetworkReply* g_sendErrorReport(const QString& err)
{
    const QString host = g_serverHost();
    if (host.isEmpty())
        return nullptr;
    const QUrl url = g_serverUrl(QStringLiteral("/err_report.php"), host);
    if (!url.isValid()) {
        qWarning() << "error report: invalid server host" << host;
        return nullptr;
    }

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(kReportTimeoutMs);

    auto* manager = new QNetworkAccessManager;
    QNetworkReply* reply = manager->post(request, g_errorReportBody(err));
    QObject::connect(reply, &QNetworkReply::finished, manager, [reply, manager] {
        reply->deleteLater();
        manager->deleteLater();
    });
    return reply;
}
