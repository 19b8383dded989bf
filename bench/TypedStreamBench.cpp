// TypedStreamText::decode on archives built to cost work in the square of their size (an
// array of n structs, each of n empty arrays and one char), against decoding a plain
// string archive of the same size in the same run. Each must end within a second a
// megabyte, with its text or a refusal.
#include "core/plist/TypedStreamText.h"

#include <QtEndian>

#include <chrono>
#include <cstdio>

namespace {

const QByteArray kHeader = QByteArray::fromHex("040B73747265616D747970656481E803");

// A shared string (84, a 32-bit length, the bytes).
QByteArray shared(const QByteArray& bytes)
{
    QByteArray length(4, '\0');
    qToLittleEndian<qint32>(bytes.size(), length.data());
    return "\x84\x82" + length + bytes;
}

QByteArray stringBody(const QByteArray& text)
{
    QByteArray length(4, '\0');
    qToLittleEndian<qint32>(text.size(), length.data());
    return shared("@") + QByteArray::fromHex("848484084E53537472696E67018584012B82") + length + text + "\x86";
}

QByteArray costly(int size)
{
    const int n = size / 5;
    const QByteArray type = "[" + QByteArray::number(n) + "{a=" + QByteArray("[0c]").repeated(n) + "c}]";
    return kHeader + shared(type) + QByteArray(n, '\x01') + stringBody("ok");
}

double seconds(const QByteArray& archive, TypedStreamText& out)
{
    const auto start = std::chrono::steady_clock::now();
    out = TypedStreamText::decode(archive);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main()
{
    std::printf("| archive | size | costly: time, answer | plain string of that size: time | ratio |\n|---|---|---|---|---|\n");
    for (const int size : {1 << 16, 1 << 18, 1 << 20}) {
        const QByteArray archive = costly(size);
        const QByteArray plain = kHeader + stringBody(QByteArray(archive.size() - 48, 'x'));
        TypedStreamText got, base;
        const double t = seconds(archive, got), b = seconds(plain, base);
        std::printf("| n x n empty arrays | %d KB | %.3f s, %s | %.4f s | %.0f |\n", int(archive.size() / 1024), t,
                    got.fault ? got.fault : "text", b, t / b);
    }
    return 0;
}
