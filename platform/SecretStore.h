#pragma once

#include <QObject>
#include <QString>

// The per-user secret store (the desktop's secret service through
// QtKeychain). Every operation is asynchronous and answers with exactly one
// signal, also when the store does not answer within the time-out.
//
// Unavailable covers every failure but a missing entry: no secret service on
// the session bus, a locked or refusing keyring, a time-out. Secrets are never
// written anywhere else (no plain-text fallback).
//
// GUI thread (or any thread with an event loop) only.
class SecretStore : public QObject
{
    Q_OBJECT
public:
    enum Status { Ok, NotFound, Unavailable };
    Q_ENUM(Status)

    explicit SecretStore(const QString &service, QObject *parent = nullptr);
    ~SecretStore() override;

    QString service() const { return m_service; }
    int timeoutMs() const { return m_timeoutMs; }
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

    void read(const QString &key);
    void write(const QString &key, const QString &secret);
    void remove(const QString &key);

signals:
    void readFinished(const QString &key, SecretStore::Status status, const QString &secret);
    void writeFinished(const QString &key, SecretStore::Status status);
    void removeFinished(const QString &key, SecretStore::Status status);

private:
    enum class Operation { Read, Write, Remove };
    void start(Operation operation, const QString &key, const QString &secret);

    QString m_service;
    int m_timeoutMs = 5000;
};
