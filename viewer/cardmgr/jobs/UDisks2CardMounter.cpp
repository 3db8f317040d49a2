/*
 * Mounts and unmounts cards through UDisks2 on the system bus. Each operation first resolves the
 * device node to the service's block object with the Manager's ResolveDevice, then calls a
 * Filesystem method on that object, blocking for up to kCallTimeoutMs. Unmount makes no bus call
 * for a device that has no mount point, and rewords a busy refusal. Mount asks for a rescan first
 * and takes the mount path from the reply. MakeCardMounter picks this backend whenever the service
 * is running or can be started.
 */
#include "UDisks2CardMounter.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kManagerPath = QStringLiteral("/org/freedesktop/UDisks2/Manager");
const QString kManagerInterface = QStringLiteral("org.freedesktop.UDisks2.Manager");
const QString kFilesystemInterface = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kBlockInterface = QStringLiteral("org.freedesktop.UDisks2.Block");
constexpr int kCallTimeoutMs = 120000; // the service may wait for the user to authorise

// The service's object for a device node, through its own resolver (it follows symbolic links).
QString BlockObjectOf(const std::string& device, std::string& error) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kManagerPath, kManagerInterface,
                                                       QStringLiteral("ResolveDevice"));
    QVariantMap devicePath;
    devicePath.insert(QStringLiteral("path"), QString::fromStdString(device));
    // ResolveDevice takes a device description and an options dictionary; the options are left
    // empty.
    call << devicePath << QVariantMap();
    const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        error = "The disk service does not know " + device + ": " + reply.errorMessage().toStdString();
        return {};
    }
    // The reply holds a list of object paths, and only the first one is used.
    const auto objects = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().first());
    if (objects.isEmpty()) {
        error = "The disk service does not know " + device;
        return {};
    }
    return objects.first().path();
}

CardMounter::Result CallFilesystem(const std::string& device, const QString& method, QDBusMessage& reply) {
    CardMounter::Result result;
    const QString object = BlockObjectOf(device, result.detail);
    // When resolution fails, ok stays false and detail already holds the resolver's message.
    if (object.isEmpty())
        return result;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, object, kFilesystemInterface, method);
    // Unmount and Mount both get an empty options dictionary, so for Mount the service chooses the
    // mount point.
    call << QVariantMap();
    reply = QDBusConnection::systemBus().call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        result.ok = true;
        return result;
    }
    const QString name = reply.errorName();
    // busy is set only for a DeviceBusy error, which Unmount turns into a message telling the user
    // to close files.
    result.busy = name.endsWith(QStringLiteral(".DeviceBusy"));
    // All three authorisation refusals give one message, with the method in lower case, e.g. "Not
    // allowed to unmount /dev/sdb1: …".
    if (name.endsWith(QStringLiteral(".NotAuthorized")) ||
        name.endsWith(QStringLiteral(".NotAuthorizedCanObtain")) ||
        name.endsWith(QStringLiteral(".NotAuthorizedDismissed")))
        result.detail = "Not allowed to " + method.toLower().toStdString() + " " + device +
                        ": the disk service refused the authorisation.";
    else
        result.detail =
            method.toStdString() + " of " + device + " failed: " + reply.errorMessage().toStdString();
    return result;
}

} // namespace

bool UDisks2CardMounter::IsAvailable() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || bus.interface() == nullptr)
        return false;
    if (bus.interface()->isServiceRegistered(kService).value())
        return true;
    // A service that is not running but is listed as activatable still counts, because the first
    // call to it starts it.
    const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(kService);
}

CardMounter::Result UDisks2CardMounter::Unmount(const std::string& device, const std::string& mountPoint) {
    Result result;
    // A device for which MountPointOfDevice finds nothing counts as unmounted, and the bus is not
    // called.
    if (MountPointOfDevice(device).empty()) {
        result.ok = true; // not mounted
        return result;
    }
    QDBusMessage reply;
    result = CallFilesystem(device, QStringLiteral("Unmount"), reply);
    // Only a busy refusal is reworded, naming the mount point the caller passed; any other failure
    // keeps CallFilesystem's detail.
    if (!result.ok && result.busy)
        result.detail =
            mountPoint + " (" + device + ") is in use: close the files and windows open on the card.";
    return result;
}

CardMounter::Result UDisks2CardMounter::Mount(const std::string& device, std::string& mountPoint) {
    // The volume was written raw since the service last looked at it: have it probed again, so that it
    // is mounted as the file system it holds now. A failed rescan leaves the mount to say what is wrong.
    std::string ignored;
    if (const QString object = BlockObjectOf(device, ignored); !object.isEmpty()) {
        QDBusMessage rescan =
            QDBusMessage::createMethodCall(kService, object, kBlockInterface, QStringLiteral("Rescan"));
        rescan << QVariantMap();
        // The rescan's reply is ignored.
        QDBusConnection::systemBus().call(rescan, QDBus::Block, kCallTimeoutMs);
    }
    QDBusMessage reply;
    Result result = CallFilesystem(device, QStringLiteral("Mount"), reply);
    // mountPoint is cleared first, so a failed mount, or a reply without arguments, leaves it
    // empty.
    mountPoint.clear();
    if (result.ok && !reply.arguments().isEmpty())
        mountPoint = reply.arguments().first().toString().toStdString();
    return result;
}

std::unique_ptr<CardMounter> MakeCardMounter() {
    // When the bus is unreachable, or the service is neither registered nor activatable, the
    // system-call backend is used instead.
    if (UDisks2CardMounter::IsAvailable())
        return std::make_unique<UDisks2CardMounter>();
    return std::make_unique<SystemCardMounter>();
}
