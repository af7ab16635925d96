#pragma once

#include <QList>
#include <QSet>
#include <stdexcept>

#include "platform/url_opener.h"

// Records what would have been opened.
class FakeUrlOpener : public UrlOpener
{
public:
    QList<QUrl> opened;
    bool systemRefuses = false;

    // Message links: schemes with a handler, what was asked and opened, and
    // the links the desktop does not take.
    QSet<QString> schemeHandlers;
    QStringList schemeQueries;
    QList<QUrl> openedLinks;
    QSet<QString> refusedLinks;
    // Opening a link raises this many times before it behaves.
    int openLinkThrows = 0;

    QList<QUrl> openedFiles;
    bool refuseFiles = false;

protected:
    bool systemCanOpen(const QUrl &) const override { return !systemRefuses; }
    bool systemOpen(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }
    QCoro::Task<bool> systemHasSchemeHandler(QString scheme) override
    {
        schemeQueries.append(scheme);
        co_return schemeHandlers.contains(scheme);
    }
    QCoro::Task<bool> systemOpenLink(QUrl url) override
    {
        if (openLinkThrows > 0) {
            --openLinkThrows;
            throw std::runtime_error("opener failed");
        }
        if (refusedLinks.contains(url.toString()))
            co_return false;
        openedLinks.append(url);
        co_return true;
    }
    QCoro::Task<bool> systemOpenFile(QUrl fileUrl) override
    {
        if (refuseFiles)
            co_return false;
        openedFiles.append(fileUrl);
        co_return true;
    }
};
