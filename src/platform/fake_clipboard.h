#pragma once

#include "platform/clipboard.h"

// Keeps the text in memory; can be told to refuse.
class FakeClipboard : public Clipboard
{
public:
    QString text;
    bool refuse = false;
    QString failure = QStringLiteral("clipboard refused");

    bool setText(const QString &value, QString *error) override
    {
        if (refuse) {
            if (error)
                *error = failure;
            return false;
        }
        text = value;
        return true;
    }
};
