/*
 * Carries a total, a user name and role names as a gadget, readable by property name and storable
 * in QVariant.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

struct BaseListInfo
{
    Q_GADGET
    Q_PROPERTY(qlonglong total MEMBER total)
    Q_PROPERTY(QString username MEMBER username)
    Q_PROPERTY(QStringList roleName MEMBER roleName)

public:
    qlonglong total = 0;
    QString username;
    QStringList roleName;
};

Q_DECLARE_METATYPE(BaseListInfo)
