/*
 * Reads the machine's network interfaces through Qt and joins the hardware addresses of the
 * accepted ones into one bounded text, so the result depends on the order of the list.
 */
#include "platform/NetworkAdapters.h"

#include <QNetworkInterface>

QList<NetworkAdapters::Adapter> NetworkAdapters::list()
{
    QList<Adapter> out;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        Adapter a;
        a.name = iface.name();
        a.hardwareAddress = iface.hardwareAddress();
        a.loopback = iface.flags().testFlag(QNetworkInterface::IsLoopBack)
                     || iface.type() == QNetworkInterface::Loopback;
        out.append(a);
    }
    return out;
}

QString NetworkAdapters::machineCodeSource(const QList<Adapter> &adapters)
{
    QString text;
    for (const Adapter &a : adapters) {
        if (a.loopback || a.name.startsWith(QLatin1String("QF9700")) || a.name.startsWith(QLatin1String("RD9700")))
            continue;
        text += a.hardwareAddress;
        // With 17-character addresses, fifteen fill the 255 characters exactly and the loop stops;
        // an adapter without an address adds nothing.
        if (text.size() >= MaxSourceLength)
            break;
    }
    return text.left(MaxSourceLength);
}
