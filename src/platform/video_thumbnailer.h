#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <chrono>

// Stills of video files, made by ffmpegthumbnailer as an external process:
// argument list only, a private temporary folder per call, a time limit after
// which the process is killed, and at most a few processes at once for every
// user of one thumbnailer (the chat's queue, its tiles, the memory cards).
// Calls for a video whose still is being made wait for that one process.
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

Q_SIGNALS:
    // A still of the video at that absolute path was made (empty: none).
    void stillMade(const QString &absolutePath, const QByteArray &png);

private:
    QCoro::Task<QByteArray> make(QString videoPath);

    Options m_options;
    int m_running = 0;
    QSet<QString> m_making; // absolute paths
};
