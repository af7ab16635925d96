#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

// The system's secret store. Each call reports whether the store answered at
// all, so that callers can fall back when there is none.
class SecretStore
{
public:
    struct ReadResult {
        bool answered = false;
        std::optional<QString> value; // empty when the store holds no such key
    };

    virtual ~SecretStore() = default;
    virtual QCoro::Task<ReadResult> read(QString key) = 0;
    virtual QCoro::Task<bool> write(QString key, QString value) = 0;
    virtual QCoro::Task<bool> remove(QString key) = 0;
};

// The desktop keyring (through QtKeychain), with a short time limit on each call
// so that a missing keyring service does not hold up the caller.
std::unique_ptr<SecretStore> makeSystemSecretStore();
