#include "core/files/CountingReader.h"

CountingReader::CountingReader(QIODevice& source, std::function<void(qint64 read)> told)
    : source(source), told(std::move(told))
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 CountingReader::readData(char* data, qint64 maxSize)
{
    const qint64 got = source.read(data, maxSize);
    if (got < 0)
        setErrorString(source.errorString());
    if (got > 0 && told)
        told(count += got);
    return got;
}
