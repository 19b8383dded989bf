#include "platform/power/IOPMAssertion.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDebug>

namespace {

const char* const kService = "org.freedesktop.ScreenSaver";
const char* const kPath = "/org/freedesktop/ScreenSaver";

}  // namespace

IOReturn IOPMAssertionCreateWithName(const QString& type, quint32 level, const QString& name, IOPMAssertionID* id)
{
    if (id)
        *id = 0;
    if (!id || level != kIOPMAssertionLevelOn)
        return kIOReturnError;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return kIOReturnError;
    QDBusInterface saver{QLatin1String(kService), QLatin1String(kPath), QLatin1String(kService), bus};
    if (!saver.isValid())
        return kIOReturnError;
    const QDBusReply<quint32> cookie = saver.call(QStringLiteral("Inhibit"), name, type);
    if (!cookie.isValid() || cookie.value() == 0) {
        qWarning() << "display-sleep assertion refused:" << cookie.error().message();
        return kIOReturnError;
    }
    *id = cookie.value();
    return kIOReturnSuccess;
}

IOReturn IOPMAssertionRelease(IOPMAssertionID id)
{
    if (id == 0)
        return kIOReturnError;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return kIOReturnError;
    QDBusInterface saver{QLatin1String(kService), QLatin1String(kPath), QLatin1String(kService), bus};
    const QDBusReply<void> reply = saver.call(QStringLiteral("UnInhibit"), id);
    return reply.isValid() ? kIOReturnSuccess : kIOReturnError;
}
