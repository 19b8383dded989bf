#include "device/link/mobiledevice_pipe.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cstdint>
#include <cstring>
#include <thread>

#include <unistd.h>

namespace {

QByteArray frame(int32_t length, const QByteArray& body)
{
    QByteArray bytes(sizeof length, '\0');
    std::memcpy(bytes.data(), &length, sizeof length);
    return bytes + body;
}

void writeAll(int fd, const QByteArray& bytes)
{
    ASSERT_EQ(::write(fd, bytes.constData(), bytes.size()), bytes.size());
}

}  // namespace

TEST(MobiledevicePipe, RequestAndReplyThroughAChild)
{
    mobiledevice_pipe pipe(5000);
    ASSERT_TRUE(pipe.create());
    // The "child" reads the request (as another pipe object would) and answers in binary.
    QByteArray received;
    std::thread child([&] {
        mobiledevice_pipe side(5000);
        side.fromChildRead = pipe.toChildRead;
        received = side.readReponse().CFPropertyListToBytes(kCFPropertyListXMLFormat_v1_0);
        side.fromChildRead = 0;
        const QByteArray body = PlistCFType::createCFString("pong").CFPropertyListToBytes(kCFPropertyListBinaryFormat_v1_0);
        writeAll(pipe.fromChildWrite, frame(body.size(), body));
    });
    EXPECT_TRUE(pipe.writeRequest(PlistCFType::createCFString("ping")));
    const PlistCFType reply = pipe.readReponse();
    child.join();
    EXPECT_TRUE(received.contains("<string>ping</string>"));
    EXPECT_EQ(reply.CFStringQString(), "pong");
}

TEST(MobiledevicePipe, BadRepliesGiveTheEmptyValue)
{
    const QByteArray list = PlistCFType::createCFString("x").CFPropertyListToBytes(kCFPropertyListXMLFormat_v1_0);
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"body cut by the time-out", frame(list.size(), list.left(list.size() - 1))},
        {"length 0", frame(0, list)},
        {"length -1", frame(-1, list)},
        {"length above the bound", frame(mobiledevice_pipe::maxReplyLength + 1, list)},
        {"length cut", QByteArray("\x05\x00", 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mobiledevice_pipe pipe(100);
        ASSERT_TRUE(pipe.create());
        writeAll(pipe.fromChildWrite, c.bytes);
        EXPECT_EQ(pipe.readReponse().ref(), nullptr);
    }
    mobiledevice_pipe unused(100);
    unused.close();
    EXPECT_EQ(unused.fromChildRead, 0);
}
