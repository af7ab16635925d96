#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QHash>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

// Stills of video files, made by ffmpegthumbnailer as an external process:
// argument list only, a private temporary folder per call, a time limit after
// which the process is killed, and at most a few processes at once for every
// user of one thumbnailer (the chat's queue, its tiles, the memory cards).
// Calls for a video whose still is being made wait for that one process.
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

    // The PNG of a still of the video; empty when the file is missing or the
    // tool fails, hangs or writes nothing.
    QCoro::Task<QByteArray> thumbnailPng(QString videoPath);
    // The same still decoded; null when there is none.
    QCoro::Task<QImage> thumbnailImage(QString videoPath);

    int running() const { return m_running; }
    const Options &options() const { return m_options; }

private:
    QCoro::Task<QByteArray> make(QString videoPath);

    Options m_options;
    int m_running = 0;
    // By absolute path: the still being made, which the calls that came
    // later for the same video wait for.
    QHash<QString, std::shared_ptr<PendingStill>> m_making;
};
