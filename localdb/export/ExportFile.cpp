#include "localdb/export/ExportFile.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <stdexcept>

ExportFile::ExportFile(const QString& path, Mode mode) : m_path(path), m_mode(mode)
{
    if (mode == Replace)
        m_file = std::make_unique<QSaveFile>(path);
    else
        m_file = std::make_unique<QFile>(path);
    if (!m_file->open(mode == Replace ? QIODevice::WriteOnly : QIODevice::WriteOnly | QIODevice::NewOnly))
        fail();
}

ExportFile::~ExportFile()
{
    if (m_committed)
        return;
    // The stream hands what it still holds to the file before the file goes.
    if (m_textStarted)
        m_text.setDevice(nullptr);
    // A QSaveFile removes its temporary file by itself.
    if (m_mode == New) {
        m_file->close();
        QFile::remove(m_path);
    }
}

QTextStream& ExportFile::text(bool byteOrderMark)
{
    if (!m_textStarted) {
        // Written here rather than by the stream, so that an empty export has it too.
        if (byteOrderMark)
            m_file->write("\xEF\xBB\xBF", 3);
        m_text.setDevice(m_file.get());
        m_text.setCodec("UTF-8");
        m_textStarted = true;
    }
    return m_text;
}

void ExportFile::checkWritten()
{
    if (m_text.status() != QTextStream::Ok || m_file->error() != QFileDevice::NoError)
        fail();
}

void ExportFile::commit()
{
    if (m_textStarted)
        m_text.flush();
    checkWritten();
    if (m_mode == Replace) {
        if (!static_cast<QSaveFile&>(*m_file).commit())
            fail();
    } else {
        if (!m_file->flush())
            fail();
        m_file->close();
        if (m_file->error() != QFileDevice::NoError)
            fail();
    }
    m_committed = true;
}

void ExportFile::fail() const
{
    const QString text = QStringLiteral("Cannot write the file %1: %2")
                             .arg(QDir::toNativeSeparators(m_path), m_file->errorString());
    throw std::runtime_error(text.toStdString());
}
