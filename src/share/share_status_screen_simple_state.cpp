/*
 * Drives one share through the injected runner and turns its progress titles and its final result
 * into the state the screen draws. initState starts the work, which after a 100 ms pause reaches
 * processShare; an outcome then comes either from a final progress title or from the runner's
 * result, and complete() records it and arms the 5 s timer that leads to finishShare.
 * didChangeDependencies has to run before that pause ends, because processShare shows the
 * localized texts loaded there. The object may be disposed of or destroyed while a share is still
 * running, so code that resumes checks for both before it touches a member.
 */
#include "share/share_status_screen_simple_state.h"

#include <QTimer>

#include "l10n/app_localizations.h"
#include "platform/share_channel.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/time_scale.h"

using namespace std::chrono_literals;

namespace {

bool containsAny(const QString &text, std::initializer_list<const char *> parts)
{
    for (const char *part : parts) {
        if (text.contains(QString::fromUtf8(part)))
            return true;
    }
    return false;
}

// "文件发送成功！" of a single file, not "第 N 个文件发送成功".
bool isOneFileSuccess(const QString &title)
{
    // "第 2 个文件发送成功！" reports one file of several, so it must not end the share.
    return title.contains(QStringLiteral("文件发送成功！")) && !title.contains(QStringLiteral("第"))
           && !title.contains(QStringLiteral("个文件发送成功"));
}

} // namespace

ShareStatusScreenSimpleState::ShareStatusScreenSimpleState(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    Q_ASSERT(m_services.run && m_services.channel);
}

ShareStatusScreenSimpleState::~ShareStatusScreenSimpleState() = default;

bool ShareStatusScreenSimpleState::isFinishScheduled() const
{
    return m_finishTimer && m_finishTimer->isActive();
}

void ShareStatusScreenSimpleState::initState()
{
    m_rotating = true;
    // The returned task is dropped: the coroutine runs at once up to its first pause and then
    // continues from the event loop.
    startShareProcessing();
}

void ShareStatusScreenSimpleState::didChangeDependencies()
{
    // Later calls must not put the start texts over the progress of a running share.
    if (m_dependenciesSeen)
        return;
    m_dependenciesSeen = true;
    initializeLocalizedTexts();
    show(QStringLiteral("正在处理分享..."), QStringLiteral("开始处理分享内容"));
}

void ShareStatusScreenSimpleState::initializeLocalizedTexts()
{
    const AppLocalizations l = AppLocalizations::of();
    m_preparingToSendFiles = l.preparingToSendFiles();
    m_shareSuccess = l.shareSuccess();
    m_shareFailed = l.shareFailed();
    m_shareException = l.shareException();
    m_contentSentToGroup = l.contentSentToGroup();
    m_pleaseTryAgainLater = l.pleaseTryAgainLater();
    m_processing = l.processing();
    m_localizedTextsLoaded = true;
}

QCoro::Task<> ShareStatusScreenSimpleState::startShareProcessing()
{
    QPointer<ShareStatusScreenSimpleState> self(this);
    try {
        Console::print(QStringLiteral("🚀 开始处理分享..."));
        co_await TimeScale::sleep(100ms);
        if (!self || !self->isShown())
            co_return;
        // Not awaited, so errors of the sending are handled inside processShare and never reach
        // the catch below.
        processShare();
    } catch (const std::exception &e) {
        if (!self || !self->isShown())
            co_return;
        show(QStringLiteral("处理失败"), QStringLiteral("启动分享处理时出错: ") + AppError::textOf(e));
        m_isSuccess = false;
        m_isCompleted = true;
        m_rotating = false;
        Q_EMIT changed();
    }
}

QCoro::Task<> ShareStatusScreenSimpleState::processShare()
{
    QPointer<ShareStatusScreenSimpleState> self(this);
    try {
        if (isShown())
            show(m_preparingToSendFiles, QStringLiteral("正在处理分享内容..."));
        // The runner may keep this callback longer than the object lives, so it holds a guarded
        // pointer and then does nothing.
        const ShareProgressCallback progress = [self](const QString &title, const QString &subtitle) {
            if (self)
                self->onProgress(title, subtitle);
        };
        QCoro::Task<bool> running = m_services.run(progress);
        const bool result = co_await running;
        // When a final title has already settled the outcome, the result is ignored; otherwise it
        // would replace the more specific title and restart the timer.
        if (!self || !self->isShown() || self->m_isCompleted)
            co_return;
        show(result ? m_shareSuccess : m_shareFailed, result ? m_contentSentToGroup : m_pleaseTryAgainLater);
        complete(result);
    } catch (const std::exception &e) {
        if (!self || !self->isShown())
            co_return;
        show(m_shareException, m_processing + QStringLiteral(": ") + AppError::textOf(e));
        complete(false);
    }
}

void ShareStatusScreenSimpleState::onProgress(const QString &title, const QString &subtitle)
{
    if (!isShown())
        return;
    show(title, subtitle);
    if (!isFinalTitle(title))
        return;
    complete(isSuccessTitle(title));
}

bool ShareStatusScreenSimpleState::isFinalTitle(const QString &title)
{
    // Tested first, so a title that also contains a final phrase keeps the share open.
    if (containsAny(title, {"等待服务器处理", "Waiting for server"}))
        return false;
    return containsAny(title, {"所有文件发送完成", "部分文件发送完成", "所有文件发送失败", "分享失败", "All files sent",
                               "files sent to", "Text sent successfully", "Share failed"})
           || isOneFileSuccess(title);
}

bool ShareStatusScreenSimpleState::isSuccessTitle(const QString &title)
{
    // Both the mark and a success phrase are needed: "部分文件发送完成" is final but matches no phrase
    // here, so a partly sent share completes as not successful.
    return title.contains(QStringLiteral("✅"))
           && (containsAny(title, {"所有文件发送完成", "All files sent", "Text sent successfully"})
               || (title.contains(QStringLiteral("文件发送成功！")) && !title.contains(QStringLiteral("第"))));
}

QCoro::Task<> ShareStatusScreenSimpleState::finishShare()
{
    try {
        // Called from the timer with nobody awaiting it, so a failure can only be logged.
        co_await m_services.channel->invokeMethod(QStringLiteral("finishShare"));
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("Failed to close application: ") + AppError::textOf(e));
    }
}

void ShareStatusScreenSimpleState::dispose()
{
    // Makes isShown() false, which stops suspended coroutines at their next check and silences a
    // timer that fires before its deletion.
    m_disposed = true;
    m_rotating = false;
    if (m_finishTimer)
        m_finishTimer->deleteLater();
    m_finishTimer = nullptr;
}

void ShareStatusScreenSimpleState::show(const QString &title, const QString &detail)
{
    m_statusTitle = title;
    m_statusDetail = detail;
    Q_EMIT changed();
}

void ShareStatusScreenSimpleState::complete(bool success)
{
    m_isSuccess = success;
    m_isCompleted = true;
    m_rotating = false;
    // A second outcome replaces the pending timer, so the 5 s count from the latest one.
    if (m_finishTimer)
        m_finishTimer->deleteLater();
    m_finishTimer = TimeScale::makeTimer(5s, this, [this] {
        if (isShown())
            finishShare();
    });
    m_finishTimer->start();
    // Emitted last, so listeners see the outcome and the scheduled finish together.
    Q_EMIT changed();
}
