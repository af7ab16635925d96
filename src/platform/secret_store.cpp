/*
 * Turns QtKeychain jobs into awaitable calls. Each store method makes a fresh job and passes it to
 * run, which starts it, waits for its finished signal within a limit and hands back the job's
 * error, or nothing on a timeout. The methods then reduce that to the plain answers of
 * SecretStore.
 */
#include "platform/secret_store.h"

#include <QPointer>
#include <chrono>
#include <qt6keychain/keychain.h>

#include "platform/signal_wait.h"

using namespace std::chrono_literals;

namespace {

const QString kService = QStringLiteral("Parvela");
constexpr auto kLimit = 3s;
// A read may wait on the user unlocking the keyring; the start-up waits for it.
constexpr auto kReadLimit = 60s;

// Runs a keychain job to its end or the time limit; no error when it was not answered.
QCoro::Task<std::optional<QKeychain::Error>> run(QKeychain::Job *job, const QString &key,
                                                 std::chrono::milliseconds limit = kLimit)
{
    // With auto-delete on, the job could be gone before its error and text are read.
    job->setAutoDelete(false);
    job->setKey(key);
    job->start();
    auto finishing = signalWait(job, &QKeychain::Job::finished, limit);
    const auto done = co_await std::move(finishing);
    std::optional<QKeychain::Error> error;
    if (done)
        error = job->error();
    // Deletion waits for the event loop, so read can still take textData() from the job after this
    // returns.
    job->deleteLater();
    co_return error;
}

class KeychainSecretStore final : public SecretStore
{
public:
    QCoro::Task<ReadResult> read(QString key) override
    {
        auto *job = new QKeychain::ReadPasswordJob(kService);
        const auto error = co_await run(job, key, kReadLimit);
        ReadResult result;
        // An empty optional equals no error code, so a timeout leaves answered false.
        // EntryNotFound gives answered without a value, and any other error counts as no answer.
        result.answered = error == QKeychain::NoError || error == QKeychain::EntryNotFound;
        if (error == QKeychain::NoError)
            result.value = job->textData();
        co_return result;
    }

    QCoro::Task<bool> write(QString key, QString value) override
    {
        auto *job = new QKeychain::WritePasswordJob(kService);
        job->setTextData(value);
        const auto error = co_await run(job, key);
        co_return error == QKeychain::NoError;
    }

    QCoro::Task<bool> remove(QString key) override
    {
        auto *job = new QKeychain::DeletePasswordJob(kService);
        const auto error = co_await run(job, key);
        // A key that was not there is as good as removed, so both cases give true.
        co_return error == QKeychain::NoError || error == QKeychain::EntryNotFound;
    }
};

} // namespace

std::unique_ptr<SecretStore> makeSystemSecretStore()
{
    return std::make_unique<KeychainSecretStore>();
}
