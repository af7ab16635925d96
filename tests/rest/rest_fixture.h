#pragma once

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <exception>
#include <memory>
#include <optional>

#include "net/api_client.h"
#include "platform/preferences_store.h"
#include "support/fake_platform_profile.h"
#include "support/temp_home.h"
#include "support/test_server.h"
#include "utils/app_error.h"

namespace detail {
template <typename T> QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T> &result, std::exception_ptr &error)
{
    try {
        result = co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
}
inline QCoro::Task<> capture(QCoro::Task<> task, std::exception_ptr &error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
}
} // namespace detail

// Runs a task to its end in a local event loop and gives its result or raises
// its error. (QCoro::waitFor never returns when the task raises.)
template <typename T> T await(QCoro::Task<T> task)
{
    std::optional<T> result;
    std::exception_ptr error;
    QCoro::waitFor(detail::capture(std::move(task), result, error));
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void await(QCoro::Task<> task)
{
    std::exception_ptr error;
    QCoro::waitFor(detail::capture(std::move(task), error));
    if (error)
        std::rethrow_exception(error);
}

// The message of the AppError the task raises, or "<no error>".
template <typename T> QString raisedBy(QCoro::Task<T> task)
{
    try {
        await(std::move(task));
    } catch (const AppError &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// One test server for a test class, an HTTP layer, and a fresh preferences
// store, platform profile and console capture for each test.
class RestFixture
{
public:
    RestFixture();
    ~RestFixture();

    // Before each test: resets the server and the local state.
    void reset();

    TestServer server;
    std::unique_ptr<TempHome> home;
    std::unique_ptr<PreferencesStore> preferences;
    FakePlatformProfile platform;
    ApiClient http;
    QStringList console;

    QString apiBase() const { return server.baseUrl() + QStringLiteral("/api"); }
    QString origin() const { return server.baseUrl(); }

    // Registers a device directly at the server: {token, device, group}.
    QJsonObject registerAtServer(const QString &localId, const QString &name = QStringLiteral("other"));
    // Registers and stores token and server record, as the client would have.
    QJsonObject loginLocally(const QString &localId = QStringLiteral("local-uuid"));

    // The recorded requests (optionally of one path), and the last one.
    QJsonArray requests(const QString &path = QString());
    QJsonObject lastRequest(const QString &path = QString());
    // The record's raw JSON text, where request bodies keep their key order.
    QByteArray rawRecord();

    // The headers of a recorded request without those every request of the
    // transport carries (host, connection, length, and Qt's own accept-* and
    // user-agent unless the request names them).
    static QJsonObject ownHeaders(const QJsonObject &request, const QStringList &named = {});

    bool consoleContains(const QString &text) const;
};
