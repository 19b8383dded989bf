#pragma once

#include <QByteArray>
#include <QString>

class QNetworkReply;

// The error report that follows every error box: a fire-and-forget HTTP POST of
// "/err_report.php" to the maker's web server (g_serverHost()) with the form fields
// "prod", "ver" and "err", each encoded with base64_var.

// Base64 of the UTF-8 bytes with "/" written as "!" and "=" as "-", so the value needs
// no escaping in a form body ("+" stays). "ab" gives "YWI-".
QString base64_var(const QString& text);

// The report's form body for the error text `err`: every line-break tag ("<br>",
// "<BR />", ...) becomes CR LF, then "<" and ">" are written as "&lt;" and "&gt;".
QByteArray g_errorReportBody(const QString& err);

// Posts the report for `err` and returns at once; the reply is never read. The request
// deletes itself (with its network manager) when it ends; the pointer returned only
// lets a caller watch it. Returns null, sending nothing, while no server host is set.
// GUI thread only.
QNetworkReply* g_sendErrorReport(const QString& err);
