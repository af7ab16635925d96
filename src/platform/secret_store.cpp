#include "platform/secret_store.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <chrono>
#include <qt6keychain/keychain.h>

using namespace std::chrono_literals;

namespace {

const QString kService = QStringLiteral("Parvela");
constexpr auto kLimit = 3s;

class KeychainSecretStore final : public SecretStore
{
public:
    QCoro::Task<ReadResult> read(QString key) override
    {
        auto *job = new QKeychain::ReadPasswordJob(kService);
        job->setAutoDelete(false);
        job->setKey(key);
        job->start();
        const auto done = co_await qCoro(job, &QKeychain::Job::finished, kLimit);
        ReadResult result;
        if (done) {
            if (job->error() == QKeychain::NoError) {
                result.answered = true;
                result.value = job->textData();
            } else if (job->error() == QKeychain::EntryNotFound) {
                result.answered = true;
            }
        }
        job->deleteLater();
        co_return result;
    }

    QCoro::Task<bool> write(QString key, QString value) override
    {
        auto *job = new QKeychain::WritePasswordJob(kService);
        job->setAutoDelete(false);
        job->setKey(key);
        job->setTextData(value);
        job->start();
        const auto done = co_await qCoro(job, &QKeychain::Job::finished, kLimit);
        const bool ok = done && job->error() == QKeychain::NoError;
        job->deleteLater();
        co_return ok;
    }

    QCoro::Task<bool> remove(QString key) override
    {
        auto *job = new QKeychain::DeletePasswordJob(kService);
        job->setAutoDelete(false);
        job->setKey(key);
        job->start();
        const auto done = co_await qCoro(job, &QKeychain::Job::finished, kLimit);
        const bool ok = done && (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound);
        job->deleteLater();
        co_return ok;
    }
};

} // namespace

std::unique_ptr<SecretStore> makeSystemSecretStore()
{
    return std::make_unique<KeychainSecretStore>();
}
