#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QFileInfo;

// Stills of video files, made by ffmpegthumbnailer as an external process:
// argument list only, a private temporary folder per call, a time limit after
// which the process and whatever it started are killed, and at most a few processes at once for every
// user of one thumbnailer (the chat's queue, its tiles, the memory cards).
// Calls for a video whose still is being made wait for that one process. A
// video is tried once per file as it lies on disk: its still is kept in the
// still store, the tool's failure on it remembered for the life of the
// process. A run that outlasted the limit says nothing of the file (the
// machine may only have been busy): a later call tries once more, and only a
// second time-out is remembered as a failure.
class PendingStill;

class VideoThumbnailer : public QObject
{
    Q_OBJECT
public:
    struct Options {
        QString program = QStringLiteral("ffmpegthumbnailer");
        int size = 400;                          // longest side in pixels
        std::chrono::milliseconds limit{30000};  // then the process is killed
        int maxRunning = 4;
    };

    explicit VideoThumbnailer(QObject *parent = nullptr);
    explicit VideoThumbnailer(Options options, QObject *parent = nullptr);
    // The application's thumbnailer.
    static VideoThumbnailer &instance();

    // Where made stills are kept for later calls, under stillKey (the
    // process's thumbnail cache). Without one, a still is made again each time.
    struct StillStore {
        std::function<std::optional<QByteArray>(const QString &key)> find;
        std::function<void(const QString &key, const QByteArray &png)> keep;
    };
    void setStillStore(StillStore store) { m_store = std::move(store); }

    // A video file as it lies on disk now: path, size and modification time,
    // so that a file replaced or completed later is tried again.
    static QString stillKey(const QFileInfo &video);
    // What an earlier run gave for the file as it is now, without running the
    // tool: its still, or empty bytes when the tool failed on it; none when it
    // has not been tried, or was tried once and timed out.
    std::optional<QByteArray> known(const QString &videoPath) const;

    // The PNG of a still of the video; empty when the file is missing or the
    // tool fails, hangs or writes nothing.
    QCoro::Task<QByteArray> thumbnailPng(QString videoPath);
    // The same still decoded; null when there is none.
    QCoro::Task<QImage> thumbnailImage(QString videoPath);

    int running() const { return m_running; }
    const Options &options() const { return m_options; }

Q_SIGNALS:
    // A run made a still of the file as it is now, whoever asked for it, so
    // that every view of the file can show it (videoPath: absolute).
    void stillMade(const QString &videoPath, const QByteArray &png);

private:
    struct Made {
        enum class Outcome { still, failed, timedOut, notAsked } outcome;
        QByteArray png;
    };
    // notAsked when the tool could not be asked (no temporary folder, no process).
    QCoro::Task<Made> make(QString videoPath);
    // What a finished run says of the file with this key.
    void note(const QString &key, const Made &made);

    Options m_options;
    StillStore m_store;
    // The stillKey of every file the tool failed on.
    QSet<QString> m_failed;
    // The stillKey of every file whose one run so far was killed at the limit.
    QSet<QString> m_timedOut;
    int m_running = 0;
    // By absolute path: the still being made, which the calls that came
    // later for the same video wait for.
    QHash<QString, std::shared_ptr<PendingStill>> m_making;
};
