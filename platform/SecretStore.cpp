#include "platform/SecretStore.h"

#include <qt5keychain/keychain.h>

#include <QDebug>
#include <QPointer>
#include <QTimer>

#include <memory>

SecretStore::SecretStore(const QString &service, QObject *parent)
    : QObject(parent)
    , m_service(service)
{
    // The status travels through queued connections and signal spies.
    qRegisterMetaType<SecretStore::Status>("SecretStore::Status");
}

SecretStore::~SecretStore() = default;

void SecretStore::read(const QString &key)
{
    start(Operation::Read, key, {});
}

void SecretStore::write(const QString &key, const QString &secret)
{
    start(Operation::Write, key, secret);
}

void SecretStore::remove(const QString &key)
{
    start(Operation::Remove, key, {});
}

void SecretStore::start(Operation operation, const QString &key, const QString &secret)
{
    QKeychain::Job *job = nullptr;
    switch (operation) {
    case Operation::Read:
        job = new QKeychain::ReadPasswordJob(m_service);
        break;
    case Operation::Write: {
        auto *write = new QKeychain::WritePasswordJob(m_service);
        write->setTextData(secret);
        job = write;
        break;
    }
    case Operation::Remove:
        job = new QKeychain::DeletePasswordJob(m_service);
        break;
    }
    // Jobs own themselves (auto-delete on finish) and have no parent: the
    // secret-service back-end may still call into a job after this store is
    // gone, so the store never deletes one. A job that never finishes (a
    // keyring waiting for an unlock prompt) is abandoned at the time-out.
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);

    // Exactly one answer per operation: whichever of finish and time-out
    // comes first.
    auto answered = std::make_shared<bool>(false);
    QPointer<SecretStore> self(this);
    auto answer = [self, operation, key, answered](Status status, const QString &value) {
        if (*answered || !self)
            return;
        *answered = true;
        switch (operation) {
        case Operation::Read:
            emit self->readFinished(key, status, value);
            break;
        case Operation::Write:
            emit self->writeFinished(key, status);
            break;
        case Operation::Remove:
            emit self->removeFinished(key, status);
            break;
        }
    };

    connect(job, &QKeychain::Job::finished, this, [answer, operation](QKeychain::Job *finished) {
        Status status = Ok;
        if (finished->error() == QKeychain::EntryNotFound) {
            status = NotFound;
        } else if (finished->error() != QKeychain::NoError) {
            // The error text describes the store, never the secret.
            qWarning() << "[SecretStore] secret service failed:" << finished->error() << finished->errorString();
            status = Unavailable;
        }
        QString value;
        if (status == Ok && operation == Operation::Read)
            value = static_cast<QKeychain::ReadPasswordJob *>(finished)->textData();
        answer(status, value);
    });

    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [answer, timer] {
        qWarning() << "[SecretStore] secret service did not answer in time";
        answer(Unavailable, {});
        timer->deleteLater();
    });
    connect(job, &QObject::destroyed, timer, &QObject::deleteLater);
    timer->start(m_timeoutMs);

    job->start();
}
