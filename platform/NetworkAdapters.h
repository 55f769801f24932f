#pragma once

#include <QList>
#include <QString>

// The machine's network adapters as the device identifier sees them.
class NetworkAdapters
{
public:
    struct Adapter
    {
        QString name;             // interface name (e.g. "eth0")
        QString hardwareAddress;  // "AA:BB:CC:DD:EE:FF", empty when the adapter has none
        bool loopback = false;
    };

    // Longest source text; longer text is cut.
    static constexpr int MaxSourceLength = 255;

    // Adapters in the order the system lists them.
    static QList<Adapter> list();

    // The text the device identifier is derived from: the hardware addresses
    // of the adapters in order, concatenated, skipping loopback adapters and
    // adapters whose name begins with "QF9700" or "RD9700"; cut at
    // MaxSourceLength characters.
    static QString machineCodeSource(const QList<Adapter> &adapters);
    static QString machineCodeSource() { return machineCodeSource(list()); }
};
