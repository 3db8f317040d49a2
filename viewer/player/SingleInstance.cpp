/*
 * Makes sure only one process per user and name runs at a time. Acquire takes a lock file in the
 * user's runtime folder. The process that gets it clears any old socket file, listens on a local
 * socket, and answers each "raise" line by calling the raise handler and then writing "ok". A
 * process that finds the lock held connects to that socket, sends "raise", and waits up to three
 * seconds for the connection and again for the answer. The raise handler only needs to be set
 * before a later start connects.
 */
#include "SingleInstance.h"

#include <QDir>
#include <QLocalSocket>

#include <unistd.h>

namespace {

constexpr int kAnswerWaitMs = 3000;
const QByteArray kRaiseRequest = "raise\n";
const QByteArray kRaiseAnswer = "ok\n";

// The variable is used only when it holds an absolute path. Otherwise each user gets a folder of
// their own under the temporary folder, told apart by user id.
QString RuntimeFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && runtime.startsWith('/')) {
        return QString::fromLocal8Bit(runtime);
    }
    return QDir::tempPath() + QStringLiteral("/ostrakel-%1").arg(::getuid());
}

} // namespace

SingleInstance::SingleInstance(const QString& name) : m_name(name) {}

SingleInstance::~SingleInstance() {
    if (m_server) {
        m_server->close();
    }
}

QString SingleInstance::LockPath() const {
    return RuntimeFolder() + "/" + m_name + ".lock";
}

QString SingleInstance::SocketPath() const {
    return RuntimeFolder() + "/" + m_name + ".socket";
}

SingleInstance::Outcome SingleInstance::Acquire() {
    const QString folder = RuntimeFolder();
    if (!QDir().mkpath(folder)) {
        return Outcome::Failed;
    }
    // Owner-only permissions keep other users from reading or writing the lock and socket inside
    // the folder.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_lock = std::make_unique<QLockFile>(LockPath());
    m_lock->setStaleLockTime(0); // a lock stays valid while its process lives
    if (!m_lock->tryLock(0)) {
        // Only a lock held by another process counts as another instance. Any other failure, such
        // as no permission, is reported as Failed.
        if (m_lock->error() != QLockFile::LockFailedError) {
            return Outcome::Failed;
        }
        QLocalSocket socket;
        socket.connectToServer(SocketPath());
        if (!socket.waitForConnected(kAnswerWaitMs)) {
            return Outcome::OtherUnreachable;
        }
        socket.write(kRaiseRequest);
        socket.flush();
        // Loops until the whole answer of three bytes is in or a wait times out. Each wait may
        // last up to three seconds.
        while (socket.bytesAvailable() < kRaiseAnswer.size() && socket.waitForReadyRead(kAnswerWaitMs)) {
        }
        return socket.readAll().startsWith(kRaiseAnswer) ? Outcome::OtherRaised : Outcome::OtherUnreachable;
    }
    // The lock is ours: a socket file left by an ended instance goes.
    QLocalServer::removeServer(SocketPath());
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(SocketPath())) {
        return Outcome::Failed;
    }
    // Connected only once listening has succeeded, so a Failed outcome leaves no handler behind.
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::OnConnection);
    return Outcome::First;
}

void SingleInstance::OnConnection() {
    // One signal can stand for several waiting connections, so all of them are taken.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // A partial line waits for more data. More than 64 bytes without a line end ends the
            // connection.
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > 64) {
                    socket->abort(); // not one of ours
                }
                return;
            }
            // Any other line gets no answer before the disconnect, and the asking side then
            // reports OtherUnreachable.
            if (socket->readLine(64) == kRaiseRequest) {
                if (m_raise) {
                    m_raise();
                }
                socket->write(kRaiseAnswer);
                socket->flush();
            }
            socket->disconnectFromServer();
        });
    }
}
