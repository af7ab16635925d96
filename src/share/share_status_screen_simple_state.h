#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

#include "share/background_share_service.h"

class QTimer;
class ShareChannel;

// Both set.
struct ShareStatusServices {
    using Runner = std::function<QCoro::Task<bool>(ShareProgressCallback progress)>;
    Runner run;                       // sends the share (BackgroundShareService::handleShareIntent)
    ShareChannel *channel = nullptr;  // told when the share is over
};

// What the share status screen shows while a share that started the
// application is sent: a title, a subtitle, whether it is done and how it
// went. 5 s after the outcome it tells the share channel that the share is
// over. Headless; the screen draws it and disposes of it when it closes.
class ShareStatusScreenSimpleState : public QObject
{
    Q_OBJECT
public:
    using Runner = ShareStatusServices::Runner;
    using Services = ShareStatusServices;

    explicit ShareStatusScreenSimpleState(Services services, QObject *parent = nullptr);
    ~ShareStatusScreenSimpleState() override;

    QString statusTitle() const { return m_statusTitle; }
    QString statusDetail() const { return m_statusDetail; }
    bool isSuccess() const { return m_isSuccess; }
    bool isCompleted() const { return m_isCompleted; }
    // The icon turns until the outcome.
    bool isRotating() const { return m_rotating; }
    bool isFinishScheduled() const;
    bool isShown() const { return !m_disposed; }

    void initState();
    // The first call reads the texts and shows the start texts.
    void didChangeDependencies();
    void initializeLocalizedTexts();
    QCoro::Task<> startShareProcessing();
    QCoro::Task<> processShare();
    QCoro::Task<> finishShare();
    // The screen is closed: nothing changes any more, no timer runs.
    void dispose();

    // The sender's progress, while shown.
    void onProgress(const QString &title, const QString &subtitle);

    // Whether a reported title settles the outcome, and whether as a success.
    static bool isFinalTitle(const QString &title);
    static bool isSuccessTitle(const QString &title);

Q_SIGNALS:
    void changed();

private:
    void show(const QString &title, const QString &detail);
    void complete(bool success);

    Services m_services;
    QString m_statusTitle;
    QString m_statusDetail;
    bool m_isSuccess = false;
    bool m_isCompleted = false;
    bool m_rotating = false;
    bool m_disposed = false;
    bool m_dependenciesSeen = false;
    QPointer<QTimer> m_finishTimer;

    bool m_localizedTextsLoaded = false;
    QString m_preparingToSendFiles;
    QString m_shareSuccess;
    QString m_shareFailed;
    QString m_shareException;
    QString m_contentSentToGroup;
    QString m_pleaseTryAgainLater;
    QString m_processing;
};
