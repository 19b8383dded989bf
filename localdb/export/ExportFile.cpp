#include "localdb/export/ExportFile.h"

#include <QDir>

#include <stdexcept>

ExportFile::ExportFile(const QString& path) : m_path(path), m_file(path)
{
    if (!m_file.open(QIODevice::WriteOnly))
        fail();
}

QTextStream& ExportFile::text(bool byteOrderMark)
{
    if (!m_textStarted) {
        // Written here rather than by the stream, so that an empty export has it too.
        if (byteOrderMark)
            m_file.write("\xEF\xBB\xBF", 3);
        m_text.setDevice(&m_file);
        m_text.setCodec("UTF-8");
        m_textStarted = true;
    }
    return m_text;
}

void ExportFile::checkWritten()
{
    if (m_text.status() != QTextStream::Ok || m_file.error() != QFileDevice::NoError)
        fail();
}

void ExportFile::commit()
{
    if (m_textStarted)
        m_text.flush();
    checkWritten();
    if (!m_file.commit())
        fail();
}

void ExportFile::fail() const
{
    const QString text = QStringLiteral("Cannot write the file %1: %2")
                             .arg(QDir::toNativeSeparators(m_path), m_file.errorString());
    throw std::runtime_error(text.toStdString());
}
