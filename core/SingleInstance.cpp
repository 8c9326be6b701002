#include "core/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QTimer>
#include <QtEndian>

#include <memory>

#include <unistd.h>

namespace {

constexpr char kAck = '\x01';
constexpr int kConnectionTimeoutMs = 10000;  // a connection that sends nothing is dropped

}  // namespace

namespace SingleInstance {

QString serverName()
{
    const QString name = QStringLiteral("kestrova-%1").arg(qulonglong(::getuid()));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QDir(runtime).exists())
        return QDir(runtime).filePath(name);
    return name;
}

QByteArray encode(const QStringList &paths)
{
    if (paths.isEmpty())
        return {};
    const QByteArray body = paths.join(QChar(0)).toUtf8();
    if (4 + qint64(body.size()) > kMaxMessage)
        return {};
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), out.data());
    return out + body;
}

std::optional<QStringList> decode(const QByteArray &message)
{
    if (message.size() < 4 || message.size() > kMaxMessage)
        return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(message.constData());
    if (qint64(length) != qint64(message.size()) - 4 || length == 0)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString body = utf8.decode(QByteArrayView(message.constData() + 4, message.size() - 4));
    if (utf8.hasError())
        return std::nullopt;
    const QStringList paths = body.split(QChar(0));
    for (const QString &p : paths) {
        if (p.isEmpty() || !QDir::isAbsolutePath(p))
            return std::nullopt;
    }
    return paths;
}

Offer offer(const QStringList &paths, int timeoutMs)
{
    const QByteArray message = encode(paths);
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(timeoutMs))
        return Offer::NoProgram;
    if (message.isEmpty())
        return Offer::Failed;
    socket.write(message);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(timeoutMs))
            return Offer::Failed;
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(timeoutMs))
            return Offer::Failed;
    }
    return socket.read(1) == QByteArray(1, kAck) ? Offer::Taken : Offer::Failed;
}

}  // namespace SingleInstance

InstanceServer::InstanceServer(QObject *parent) : QObject(parent)
{
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *s = server_.nextPendingConnection())
            take(s);
    });
}

InstanceServer::~InstanceServer() = default;  // the server closes and removes its socket

bool InstanceServer::listen()
{
    const QString name = SingleInstance::serverName();
    // Someone answers there: another program runs (listening with access options would put a
    // new socket over its one). Otherwise a socket found there was left by a crash.
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(1000)) {
        probe.abort();
        return false;
    }
    QLocalServer::removeServer(name);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    return server_.listen(name);
}

void InstanceServer::take(QLocalSocket *socket)
{
    auto buffer = std::make_shared<QByteArray>();
    auto drop = [socket] {
        socket->abort();
        socket->deleteLater();
    };
    QTimer::singleShot(kConnectionTimeoutMs, socket, drop);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer, drop] {
        buffer->append(socket->readAll());
        if (buffer->size() < 4)
            return;
        const qint64 total = 4 + qint64(qFromBigEndian<quint32>(buffer->constData()));
        if (total > SingleInstance::kMaxMessage || buffer->size() > total) {
            drop();  // too large, or more than announced: not ours
            return;
        }
        if (buffer->size() < total)
            return;  // more to come
        const std::optional<QStringList> paths = SingleInstance::decode(*buffer);
        buffer->clear();
        if (!paths) {
            drop();
            return;
        }
        socket->write(QByteArray(1, kAck));
        socket->flush();
        socket->disconnectFromServer();
        emit pathsReceived(*paths);
    });
}
