/*
 * Answers in place of the system: systemRefuses changes only what systemCanOpen says, while
 * systemOpen appends the URL and succeeds regardless.
 */
#pragma once

#include <QList>

#include "platform/url_opener.h"

// Records what would have been opened.
class FakeUrlOpener : public UrlOpener
{
public:
    QList<QUrl> opened;
    bool systemRefuses = false;

protected:
    bool systemCanOpen(const QUrl &) const override { return !systemRefuses; }
    bool systemOpen(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }
};
