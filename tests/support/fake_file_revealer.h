#pragma once

#include <QStringList>

#include "platform/file_revealer.h"

// Records the paths it was asked to show.
class FakeFileRevealer : public FileRevealer
{
public:
    QStringList revealed;
    bool fails = false;

    QCoro::Task<bool> reveal(QString path) override
    {
        revealed.append(path);
        co_return !fails;
    }
};
