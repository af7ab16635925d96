#include "platform/video_thumbnailer.h"

#include <QCoreApplication>
#include <QCoro/QCoroProcess>
#include <QCoro/QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

#include "platform/child_environment.h"
#include "platform/file_stamp.h"
#include "platform/signal_wait.h"

// One video's still in the making: announced once, to the calls waiting for it.
class PendingStill : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void made(const QByteArray &png);
};

VideoThumbnailer::VideoThumbnailer(QObject *parent) : VideoThumbnailer(Options(), parent) { }

VideoThumbnailer::VideoThumbnailer(Options options, QObject *parent)
    : QObject(parent),
      m_options(std::move(options))
{
}

VideoThumbnailer &VideoThumbnailer::instance()
{
    static VideoThumbnailer *thumbnailer = new VideoThumbnailer(QCoreApplication::instance());
    return *thumbnailer;
}

QString VideoThumbnailer::stillKey(const QFileInfo &video)
{
    return QStringLiteral("video_still\n") + fileStamp(video);
}

std::optional<QByteArray> VideoThumbnailer::known(const QString &videoPath) const
{
    const QFileInfo info(videoPath);
    if (!info.isFile())
        return std::nullopt;
    const QString key = stillKey(info);
    if (m_failed.contains(key))
        return QByteArray();
    if (m_store.find) {
        if (std::optional<QByteArray> png = m_store.find(key); png && !png->isEmpty())
            return png;
    }
    return std::nullopt;
}

QCoro::Task<QByteArray> VideoThumbnailer::thumbnailPng(QString videoPath)
{
    const QFileInfo info(videoPath);
    if (!info.isFile())
        co_return QByteArray();
    if (std::optional<QByteArray> png = known(videoPath))
        co_return *png;
    const QString path = info.absoluteFilePath();
    if (const auto found = m_making.constFind(path); found != m_making.cend()) {
        // Held here, so that the announcement reaches this call.
        const std::shared_ptr<PendingStill> pending = *found;
        auto waiting = signalWait(pending.get(), &PendingStill::made);
        const std::optional<QByteArray> png = co_await std::move(waiting);
        co_return png.value_or(QByteArray());
    }
    const QString key = stillKey(info);
    const auto pending = std::make_shared<PendingStill>();
    m_making.insert(path, pending);
    auto making = make(videoPath);
    const Made made = co_await std::move(making);
    m_making.remove(path);
    // What the tool said of a file that changed under it (a download landing
    // at the path, say) is not what it would say of the new one.
    const bool current = stillKey(QFileInfo(videoPath)) == key;
    if (current)
        note(key, made);
    Q_EMIT pending->made(made.png);
    if (current && made.outcome == Made::Outcome::still)
        Q_EMIT stillMade(path, made.png);
    co_return made.png;
}

void VideoThumbnailer::note(const QString &key, const Made &made)
{
    switch (made.outcome) {
    case Made::Outcome::still:
        m_timedOut.remove(key);
        if (m_store.keep)
            m_store.keep(key, made.png);
        break;
    case Made::Outcome::timedOut:
        if (m_timedOut.contains(key))
            m_failed.insert(key);
        else
            m_timedOut.insert(key);
        break;
    case Made::Outcome::failed:
        m_failed.insert(key);
        break;
    case Made::Outcome::notAsked:
        break;
    }
}

QCoro::Task<VideoThumbnailer::Made> VideoThumbnailer::make(QString videoPath)
{
    // Waiting calls look again every few milliseconds; a still takes far longer.
    while (m_running >= m_options.maxRunning) {
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(25));
        co_await std::move(pause);
    }
    ++m_running;
    struct Slot {
        VideoThumbnailer *owner;
        ~Slot() { --owner->m_running; }
    } slot{this};

    // A fixed name in the shared temporary folder could be planted or collide.
    QTemporaryDir dir;
    const Made notAsked{Made::Outcome::notAsked, {}};
    const Made failed{Made::Outcome::failed, {}};
    if (!dir.isValid())
        co_return notAsked;
    const QString out = dir.filePath(QStringLiteral("thumbnail.png"));
    // The process resumes this frame from its own finished signal, so it must
    // not be destroyed here; it goes once control is back in the event loop.
    std::unique_ptr<QProcess, void (*)(QProcess *)> owned(new QProcess, [](QProcess *p) { p->deleteLater(); });
    QProcess &process = *owned;
    process.setProcessChannelMode(QProcess::MergedChannels);
    useChildEnvironment(process);
    // In a process group of its own, so that a time-out ends whatever the
    // tool started as well.
    const std::function<void()> inherited = process.childProcessModifier();
    process.setChildProcessModifier([inherited] {
        ::setpgid(0, 0);
        if (inherited)
            inherited();
    });
    const QStringList arguments{QStringLiteral("-i"), QFileInfo(videoPath).absoluteFilePath(),
                                QStringLiteral("-o"), out,
                                QStringLiteral("-s"), QString::number(m_options.size),
                                QStringLiteral("-c"), QStringLiteral("png")};
    // g++ 12 mishandles temporaries inside co_await expressions; every
    // awaited task is named first.
    auto coProcess = qCoro(process);
    auto starting = coProcess.start(m_options.program, arguments, QIODevice::ReadOnly);
    const bool started = co_await std::move(starting);
    if (!started)
        co_return notAsked;
    const std::chrono::milliseconds limit = m_options.limit;
    auto running = coProcess.waitForFinished(limit);
    const bool finished = co_await std::move(running);
    if (!finished) {
        // Not yet waited for, so the group is still the tool's.
        if (const qint64 pid = process.processId(); pid > 0)
            ::kill(-static_cast<pid_t>(pid), SIGKILL);
        process.kill();
        const std::chrono::milliseconds grace(5000);
        auto dying = coProcess.waitForFinished(grace);
        co_await std::move(dying);
        co_return Made{Made::Outcome::timedOut, {}};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        co_return failed;
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly))
        co_return failed;
    const QByteArray png = file.readAll();
    co_return png.isEmpty() ? failed : Made{Made::Outcome::still, png};
}

QCoro::Task<QImage> VideoThumbnailer::thumbnailImage(QString videoPath)
{
    auto making = thumbnailPng(videoPath);
    const QByteArray png = co_await std::move(making);
    co_return QImage::fromData(png, "PNG");
}

#include "video_thumbnailer.moc"
