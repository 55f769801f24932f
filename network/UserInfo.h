/*
 * A plain value record whose fields can also be read and written by name through its meta-object.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// The signed-in user.
struct UserInfo
{
    Q_GADGET
    Q_PROPERTY(QString userId MEMBER userId)
    Q_PROPERTY(QString username MEMBER username)
    Q_PROPERTY(QStringList roleName MEMBER roleName)

public:
    QString userId;
    QString username;
    QStringList roleName;
};

Q_DECLARE_METATYPE(UserInfo)
