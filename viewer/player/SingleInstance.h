#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>

#include <functional>
#include <memory>

// One running viewer per user: a lock file and a local socket, both named after the program caption,
// in the user's runtime folder ($XDG_RUNTIME_DIR, else the temporary folder with the user id). The
// first instance holds the lock for its whole run and listens; a later start finds the lock held,
// asks the first to raise its window and ends. UI thread only.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& name);
    ~SingleInstance() override;

    enum class Outcome {
        First, // this process holds the lock and listens
        OtherRaised, // another instance runs and was asked to raise its window
        OtherUnreachable, // another instance holds the lock but did not answer
        Failed, // the lock could not be taken or checked (folder missing or not writable)
    };
    Outcome Acquire();

    // Called on the first instance when a later start asks it to come forward.
    void SetRaiseHandler(std::function<void()> handler) { m_raise = std::move(handler); }

    QString LockPath() const;
    QString SocketPath() const;

private:
    void OnConnection();

    QString m_name;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
    std::function<void()> m_raise;
};
