#pragma once

#include <QHash>
#include <QJsonValue>
#include <QStringList>
#include <QTimer>
#include <chrono>

#include <QCoro/QCoroTimer>

#include "platform/share_channel.h"
#include "utils/app_error.h"
#include "utils/time_scale.h"

// A share channel that answers what the test set, after a (scaled) delay,
// and records the methods called.
class FakeShareChannel : public ShareChannel
{
public:
    QHash<QString, QJsonValue> answers;
    // Answers of "getSharedData" given first, one per call, before answers[...].
    QList<QJsonValue> pending;
    QHash<QString, std::chrono::milliseconds> delays;
    QStringList failing;
    QStringList calls;

    QCoro::Task<QJsonValue> invokeMethod(QString method) override
    {
        calls << method;
        const auto delay = delays.value(method, std::chrono::milliseconds(0));
        if (delay.count() > 0)
            co_await TimeScale::sleep(delay);
        if (failing.contains(method))
            throw AppError(QStringLiteral("channel failed: ") + method);
        if (method == QLatin1String("getSharedData") && !pending.isEmpty())
            co_return pending.takeFirst();
        co_return answers.value(method, QJsonValue(QJsonValue::Null));
    }
};
