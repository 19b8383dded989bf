#pragma once

// A minimal HTTP server on 127.0.0.1 for tests of code that talks to the maker's web
// server: it records every request (method, path, version, headers, body) and answers
// each with an empty "200 OK", or with what `answer` chooses: any status and body, the
// body optionally cut into several writes some milliseconds apart. Header-only; used by
// several test programs.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

struct RecordedHttpRequest {
    QByteArray method;
    QByteArray path;
    QByteArray version;
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
};

struct HttpAnswer {
    int status = 200;
    QByteArray body;
    int writes = 1;  // the body is sent in this many parts
};

class LoopbackHttpServer {
public:
    LoopbackHttpServer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onData(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                    pending.remove(socket);
                    socket->deleteLater();
                });
            }
        });
    }

    bool isListening() const { return server.isListening(); }
    // What PARVELLIX_SERVER must hold to reach this server.
    QString hostAndPort() const { return QStringLiteral("127.0.0.1:%1").arg(server.serverPort()); }

    QList<RecordedHttpRequest> requests;
    std::function<HttpAnswer(const RecordedHttpRequest&)> answer;

private:
    static constexpr int kMaxRequestBytes = 1 << 20;

    void onData(QTcpSocket* socket)
    {
        QByteArray& buffer = pending[socket];
        buffer += socket->readAll();
        if (buffer.size() > kMaxRequestBytes) {
            socket->abort();
            return;
        }
        const int headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        RecordedHttpRequest request;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        request.version = first.value(2);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        bool ok = false;
        const int length = request.headers.value("content-length", "0").toInt(&ok);
        if (!ok || length < 0 || length > kMaxRequestBytes) {
            socket->abort();
            return;
        }
        if (buffer.size() < headerEnd + 4 + length)
            return;  // the body is still on its way
        request.body = buffer.mid(headerEnd + 4, length);
        pending.remove(socket);
        requests.append(request);
        const HttpAnswer reply = answer ? answer(request) : HttpAnswer();
        socket->write(QByteArray("HTTP/1.1 ") + QByteArray::number(reply.status) + " Answer\r\nContent-Length: "
                      + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n");
        // Part i goes out 30*i ms after the headers; the socket closes after the last.
        const int writes = qMax(1, reply.writes), step = reply.body.size() / writes + 1;
        for (int i = 0; i < writes; ++i) {
            QTimer::singleShot(30 * i, socket, [socket, part = reply.body.mid(i * step, step), last = i == writes - 1] {
                socket->write(part);
                socket->flush();
                if (last)
                    socket->disconnectFromHost();
            });
        }
    }

    // Declared first so that it outlives the sockets, which the server deletes.
    QMap<QTcpSocket*, QByteArray> pending;
    QTcpServer server;
};
