#pragma once

#include <QCoro/QCoroTimer>
#include <QStringList>
#include <chrono>

#include "platform/share_sheet.h"

// Records the files it was given and answers as told, after an optional delay.
class FakeShareSheet : public ShareSheet
{
public:
    QStringList shared;
    Result answer{Outcome::shared, QString()};
    std::chrono::milliseconds delay{0};
    int answered = 0;

    QCoro::Task<Result> shareFile(QString path, QWindow *) override
    {
        shared.append(path);
        if (delay > std::chrono::milliseconds::zero())
            co_await QCoro::sleepFor(delay);
        ++answered;
        co_return answer;
    }
};
