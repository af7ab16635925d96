/*
 * Registers listeners on a SocketIoClient and appends what they receive, with the arrival time, to
 * one list that the query methods scan. Events that come before attach() are not recorded. The
 * listeners capture this, so the recorder has to exist whenever the client calls them.
 */
#pragma once

#include <QElapsedTimer>
#include <QJsonArray>
#include <QList>
#include <QPair>
#include <QString>

#include "platform/socketio/socketio_client.h"

// Everything a client reports, in order, with the time since it was attached.
struct SocketIoRecorder
{
    struct Entry
    {
        QString event;
        QJsonArray args;
        qint64 atMs;
    };
    QList<Entry> entries;
    QElapsedTimer clock;

    void attach(SocketIoClient *client, const QStringList &events = {})
    {
        clock.start();
        QStringList all{QStringLiteral("connect"), QStringLiteral("disconnect"), QStringLiteral("connect_error")};
        all += events;
        for (const QString &e : all)
            client->on(e, [this, e](const QJsonArray &args) { entries.append({e, args, clock.elapsed()}); });
    }
    int count(const QString &event) const
    {
        int n = 0;
        for (const auto &e : entries)
            n += e.event == event;
        return n;
    }
    // Null when the event has not come. The pointer leads into entries, so a later append can
    // invalidate it.
    const Entry *first(const QString &event) const
    {
        for (const auto &e : entries)
            if (e.event == event)
                return &e;
        return nullptr;
    }
    QList<QJsonArray> argsOf(const QString &event) const
    {
        QList<QJsonArray> out;
        for (const auto &e : entries)
            if (e.event == event)
                out.append(e.args);
        return out;
    }
};
