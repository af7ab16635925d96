#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <functional>

#include "platform/launch_request.h"

// The native side of the method channel "com.parvela.app/share": methods
// called without arguments, each answering one value (null for none).
// "isShareIntent" -> true when a share started the application;
// "getSharedData" -> the oldest pending payload, or null;
// "finishShare" -> null; the share is over.
// An unknown method raises std::invalid_argument.
class ShareChannel
{
public:
    static constexpr const char *kName = "com.parvela.app/share";

    virtual ~ShareChannel() = default;
    virtual QCoro::Task<QJsonValue> invokeMethod(QString method) = 0;
};

// The desktop's share channel. Its payloads come from the command line of
// this start and from later starts forwarded to this one.
class DesktopShareChannel : public ShareChannel
{
public:
    // The process-wide channel.
    static DesktopShareChannel &instance();

    QCoro::Task<QJsonValue> invokeMethod(QString method) override;

    // This process took a share at its start: "isShareIntent" answers true and
    // "finishShare" runs the finish handler.
    void setStartedByShare(bool started) { m_startedByShare = started; }
    bool isStartedByShare() const { return m_startedByShare; }
    void setFinishHandler(std::function<void()> handler) { m_finish = std::move(handler); }

    // Queues the payloads of a request's files and text; gives how many.
    qsizetype enqueue(const LaunchRequest &request);
    qsizetype pendingCount() const { return m_pending.size(); }

    // The payloads for files and a text: a text is {"type": "text/plain",
    // "text"}; one file whose type is an image, video, audio or application
    // type is {"type", "path", "name"}; other files go as {"type":
    // "multiple", "files": [{"path", "name", "type"}]}.
    static QList<QJsonObject> payloadsFor(const QStringList &files, const std::optional<QString> &text);

private:
    QList<QJsonObject> m_pending;
    bool m_startedByShare = false;
    std::function<void()> m_finish;
};
