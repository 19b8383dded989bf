#pragma once

#include <QString>
#include <QUrl>

// The program's name, version and the host of the maker's web server.

// "Parvellix for Mac": the title of the main window and of every message box.
QString g_productTitle();
// The version shown to the user and sent with error reports: "3.2.52(72)".
QString g_productVersion();
// The version number that the update check sends: 72.
int g_productVersionNumber();

// The maker's web server: the environment variable PARVELLIX_SERVER when set, else
// the build-time default (empty). While it is empty, nothing is sent to the server.
QString g_serverHost();
// The address `pathAndQuery` ("/guides/page.html") on the web server `host` ("name" or
// "name:port"), the maker's by default; invalid when the host is empty or no host name.
QUrl g_serverUrl(const QString& pathAndQuery, const QString& host = g_serverHost());
// `text` (HTML) as a link to the page `path` of the maker's web server, or `text` alone
// while no server address is set.
QString g_serverLink(const QString& path, const QString& text);
