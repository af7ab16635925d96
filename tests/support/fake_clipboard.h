#pragma once

#include <QMimeData>

#include "platform/clipboard.h"

// Keeps the text and MIME data in memory; can be told to refuse.
class FakeClipboard : public Clipboard
{
public:
    QString text;
    // What the clipboard holds as MIME data; a text set through setText shows here as text too.
    std::unique_ptr<QMimeData> data = std::make_unique<QMimeData>();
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
        data = std::make_unique<QMimeData>();
        data->setText(value);
        return true;
    }

    std::unique_ptr<QMimeData> mimeData() const override { return data ? copyOf(*data) : nullptr; }

    bool setMimeData(std::unique_ptr<QMimeData> value, QString *error) override
    {
        if (refuse) {
            if (error)
                *error = failure;
            return false;
        }
        data = std::move(value);
        if (!data)
            data = std::make_unique<QMimeData>();
        text = data->text();
        return true;
    }
};
