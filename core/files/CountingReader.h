#pragma once

#include <QIODevice>

#include <functional>

// Reads another device, already open for reading, and after each read tells how many
// bytes have been read through it in all: a long copy or encryption can show its bytes.
class CountingReader : public QIODevice {
public:
    CountingReader(QIODevice& source, std::function<void(qint64 read)> told);

    bool isSequential() const override { return source.isSequential(); }
    qint64 size() const override { return source.size(); }
    bool atEnd() const override { return source.atEnd(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QIODevice& source;
    const std::function<void(qint64)> told;
    qint64 count = 0;
};
