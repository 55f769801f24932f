#pragma once

#include <QObject>

namespace QWK {

// What the window agents share: the kinds of system buttons a title bar can
// declare.
class WindowAgentBase : public QObject
{
    Q_OBJECT
public:
    enum SystemButton {
        Unknown,
        WindowIcon,
        Help,
        Minimize,
        Maximize,
        Close,
    };
    Q_ENUM(SystemButton)

    using QObject::QObject;
};

} // namespace QWK
