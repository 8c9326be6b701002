#include "core/SingleInstance.h"

#include "core/Logging.h"

#include <QDir>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QTimer>
#include <QtEndian>

#include <memory>
#include <optional>

#include <unistd.h>

namespace {

constexpr char kAck = '\x01';      // the running program: "I take them"
constexpr char kConfirm = '\x02';  // the new start: "they are yours"
constexpr int kConnectionTimeoutMs = 10000;  // a connection that sends nothing more is dropped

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
        if (!socket.waitForReadyRead(timeoutMs)) {
            // Unconfirmed: the running program drops the paths when it comes to them.
            qCDebug(lcCore) << "the running program did not answer in time: the documents open here";
            return Offer::Failed;
        }
    }
    if (socket.read(1) != QByteArray(1, kAck))
        return Offer::Failed;
    // The answer came: the paths are the running program's once this byte has left.
    socket.write(QByteArray(1, kConfirm));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(timeoutMs))
            return Offer::Failed;
    }
    socket.disconnectFromServer();
    return Offer::Taken;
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
    // The paths answered, waiting for the new start's confirmation.
    auto answered = std::make_shared<std::optional<QStringList>>();
    auto done = std::make_shared<bool>(false);  // dropped, or the paths taken
    auto drop = [socket, answered, done] {
        *done = true;
        if (*answered)
            qCDebug(lcCore) << "documents handed over were not confirmed by the start that sent them: not opened"
                            << **answered;
        answered->reset();
        socket->abort();
        socket->deleteLater();
    };
    auto timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, drop);
    timer->start(kConnectionTimeoutMs);
    auto consume = [this, socket, buffer, answered, done, drop, timer] {
        if (*done)
            return;
        if (socket->bytesAvailable() > 0)
            buffer->append(socket->readAll());
        if (buffer->isEmpty())
            return;
        if (*answered) {
            // Only the one confirmation byte may follow the answer.
            if (*buffer != QByteArray(1, kConfirm)) {
                drop();
                return;
            }
            const QStringList paths = **answered;
            answered->reset();
            buffer->clear();
            timer->stop();
            *done = true;
            socket->disconnectFromServer();
            emit pathsReceived(paths);
            return;
        }
        if (buffer->size() < 4)
            return;
        const qint64 total = 4 + qint64(qFromBigEndian<quint32>(buffer->constData()));
        if (total > SingleInstance::kMaxMessage || buffer->size() > total) {
            drop();  // too large, or more than announced: not ours
            return;
        }
        if (buffer->size() < total)
            return;  // more to come
        std::optional<QStringList> paths = SingleInstance::decode(*buffer);
        buffer->clear();
        if (!paths) {
            qCDebug(lcCore) << "a malformed list of documents was handed over: ignored";
            drop();
            return;
        }
        // Taken only once the new start confirms that it saw this answer.
        *answered = std::move(paths);
        if (socket->state() != QLocalSocket::ConnectedState) {
            drop();  // it has gone already: nobody to confirm
            return;
        }
        socket->write(QByteArray(1, kAck));
        socket->flush();
        timer->start(kConnectionTimeoutMs);
    };
    connect(socket, &QLocalSocket::readyRead, this, consume);
    // Bytes that came just before the end are taken first: a confirmation is never lost to
    // the order of the two signals.
    connect(socket, &QLocalSocket::disconnected, socket, [consume, drop] {
        consume();
        drop();
    });
}
