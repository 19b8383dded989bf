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
    EXPECT_EQ(pipe.toChildReadText, QString::number(pipe.toChildRead));

    // The "child" answers each request with the request's Command and a binary reply.
    QByteArray received;
    std::thread child([&] {
        int32_t length = 0;
        ASSERT_EQ(::read(pipe.toChildRead, &length, sizeof length), 4);
        received.resize(length);
        int done = 0;
        while (done < length) {
            const ssize_t count = ::read(pipe.toChildRead, received.data() + done, length - done);
            ASSERT_GT(count, 0);
            done += count;
        }
        PlistCFType reply = PlistCFType::createCFDictionary();
        reply.put("Echo", PlistCFType::createCFString(PlistCFType::createCFPropertyList(received).get("Command").CFStringQString()));
        const QByteArray body = reply.CFPropertyListToBytes(kCFPropertyListBinaryFormat_v1_0);
        writeAll(pipe.fromChildWrite, frame(body.size(), body));
    });

    PlistCFType request = PlistCFType::createCFDictionary();
    request.put("Command", PlistCFType::createCFString("Ping"));
    EXPECT_TRUE(pipe.writeRequest(request));
    const PlistCFType reply = pipe.readReponse();
    child.join();
    EXPECT_TRUE(received.startsWith("<?xml"));
    EXPECT_EQ(reply.get("Echo").CFStringQString(), "Ping");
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
