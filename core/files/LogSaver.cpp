#include "core/files/LogSaver.h"

#include "core/files/DataFolder.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTime>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace {

QString __rootPath;

// Lines are written whole under this lock, so messages of several threads never mix
// within a line even where an appending write is not atomic.
QMutex& logLock()
{
    static QMutex lock;
    return lock;
}

char typeLetter(QtMsgType type)
{
    switch (type) {
    case QtWarningMsg:
        return 'W';
    case QtCriticalMsg:
        return 'C';
    case QtFatalMsg:
        return 'F';
    case QtDebugMsg:
    case QtInfoMsg:
    default:
        return 'D';
    }
}

void log_output(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    {
        QMutexLocker locker(&logLock());
        if (type == QtDebugMsg) {
            const QByteArray bytes = message.toUtf8();
            std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
        g_mkPrivatePath(__rootPath);
        QFile file(QDir(__rootPath).absoluteFilePath(
            QStringLiteral("log-%1.txt").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")))));
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            if (file.size() == 0)  // new today (nothing logged here: the log is locked)
                file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
            const QString line = QStringLiteral("(%1 %2) %3\n")
                                     .arg(QLatin1Char(typeLetter(type)))
                                     .arg(QTime::currentTime().toString(QStringLiteral("hh:mm:ss")), message);
            file.write(line.toUtf8());
            file.close();
        }
    }
    if (type == QtFatalMsg)
        std::abort();
}

}  // namespace

void logsaver_install_msghandler(const QString& folder, int keep)
{
    __rootPath = folder;
    const QDir dir(folder);
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    for (int i = 0; i < files.size() - keep; ++i)
        QFile::remove(dir.absoluteFilePath(files[i]));
    qInstallMessageHandler(log_output);
}
