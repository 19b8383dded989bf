#include "tests/support/CraftedJournal.h"

#include <QFile>
#include <QtEndian>

namespace testjournal {

namespace {

const QByteArray kMagic("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);

QByteArray word(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

}  // namespace

const char* formName(Form form)
{
    switch (form) {
    case Form::FirstByte:
        return "first byte 1";
    case Form::MagicNoPageSize:
        return "page size 0";
    case Form::WholeHeader:
        break;
    }
    return "whole header";
}

QByteArray journalHeader(quint32 dbPages, quint32 pageSize)
{
    QByteArray header = kMagic + word(0) + word(0x12345678) + word(dbPages) + word(512) + word(pageSize);
    return header.leftJustified(512, '\0');
}

QByteArray namingJournal(Form form, const QByteArray& other, quint32 dbPages)
{
    QByteArray journal;
    if (form == Form::FirstByte)
        journal = QByteArray(1, '\x01').leftJustified(512, '\0');
    else
        journal = journalHeader(dbPages, form == Form::WholeHeader ? 4096 : 0);
    quint32 sum = 0;
    for (const char byte : other)
        sum += quint32(qint32(static_cast<signed char>(byte)));
    // The page number of the lock page, then the name and what closes it.
    return journal + word(1073741824 / 4096 + 1) + other + word(quint32(other.size())) + word(sum) + kMagic;
}

QString refusal(const QString& described)
{
    return described + QStringLiteral(" is damaged and cannot be read: the journal of an unfinished change beside it "
                                      "names another file as part of that change, which undoing it would delete.");
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace testjournal
