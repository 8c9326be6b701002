#pragma once
// One running program per user. A start with documents first offers them to the program the
// same user already runs, over a local socket that only this user can open; when that program
// takes them, the new start ends. The running program opens them as documents handed over at
// launch. Only a list of paths crosses the socket: a 4-byte big-endian length, then that many
// bytes of UTF-8 holding the absolute paths, separated by NUL. Anything else is ignored.
//
// The hand-over happens at most once: the running program answers a well-formed list with one
// byte ("I take them"), and opens the paths only when the new start confirms with one byte of
// its own that it saw that answer and leaves them to it. A new start that gets no answer in
// time (the program is busy) closes the connection without confirming and opens the paths
// itself; the running program, finding the connection closed unconfirmed, drops them.

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QStringList>

#include <optional>

namespace SingleInstance {

// The largest message taken, header included.
constexpr qint64 kMaxMessage = 1 << 20;

// The socket's name for this user: "kestrova-<uid>" in $XDG_RUNTIME_DIR, or in Qt's default
// place (the temporary folder) when that is not set.
QString serverName();

// The message for a list of absolute paths; empty when there is nothing to send or it would be
// larger than kMaxMessage.
QByteArray encode(const QStringList &paths);
// The paths of a whole message; nothing when it is malformed (wrong length, not UTF-8, an empty
// or relative path, no path at all).
std::optional<QStringList> decode(const QByteArray &message);

enum class Offer {
    Taken,      // the running program has the paths (and opens them)
    NoProgram,  // nobody answers (no socket, or one left behind by a crash)
    Failed,     // no answer in time, or not taken: the running program does not open them
};
// Offers the paths to the running program, waiting at most timeoutMs for each step. Needs no
// event loop (it blocks). Only Taken leaves the paths to the running program: on any other
// result the caller opens them itself.
Offer offer(const QStringList &paths, int timeoutMs = 3000);

}  // namespace SingleInstance

// The running program's end of the socket.
class InstanceServer : public QObject {
    Q_OBJECT
public:
    explicit InstanceServer(QObject *parent = nullptr);
    ~InstanceServer() override;

    // Starts listening under SingleInstance::serverName(), for this user alone. A socket that
    // nobody answers on (left by a crash) is removed first; false when another program answers
    // there, or the socket cannot be made.
    bool listen();
    bool isListening() const { return server_.isListening(); }
    QString fullServerName() const { return server_.fullServerName(); }

signals:
    // A well-formed list of paths has arrived, been answered and been left to this program by
    // the start that sent it.
    void pathsReceived(const QStringList &paths);

private:
    void take(class QLocalSocket *socket);

    QLocalServer server_;
};
