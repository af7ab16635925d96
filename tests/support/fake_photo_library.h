#pragma once

#include <QCoro/QCoroTimer>
#include <QStringList>
#include <chrono>

#include "platform/photo_library.h"

// Records what it was given and answers as told, after an optional delay.
class FakePhotoLibrary : public PhotoLibrary
{
public:
    QStringList saved; // "image:/path" or "video:/path"
    QString error;     // the failure to answer, when not empty
    std::chrono::milliseconds delay{0};
    int answered = 0;

    QCoro::Task<Result> save(QString path, QString, Kind kind) override
    {
        saved.append((kind == Kind::video ? QStringLiteral("video:") : QStringLiteral("image:")) + path);
        if (delay > std::chrono::milliseconds::zero())
            co_await QCoro::sleepFor(delay);
        ++answered;
        co_return error.isEmpty() ? Result{path, QString()} : Result{QString(), error};
    }
};
