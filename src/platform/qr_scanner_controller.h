#pragma once

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <chrono>
#include <optional>

#include "platform/qr_frame_source.h"

struct QrScannerOptions
{
    // QR codes alone, or every format the reader knows.
    bool qrOnly = false;
    // A code just reported is not reported again until another one was.
    bool noDuplicates = false;
    // At most one batch of results in this time.
    std::chrono::milliseconds detectionTimeout{250};
};

// Reads the codes in the frames of a source and reports their texts, one
// batch at a time. Frames are looked at no more often than the detection
// timeout allows (the camera converts no others), and each is read off the
// window's thread, one at a time, so a camera at full rate costs a few reads
// a second and never holds up the window.
class QrScannerController : public QObject
{
    Q_OBJECT
public:
    // The default camera (or the testing factory's source).
    explicit QrScannerController(QrScannerOptions options = {}, QObject *parent = nullptr);
    // Takes ownership of source.
    QrScannerController(QrScannerOptions options, QrFrameSource *source, QObject *parent = nullptr);
    ~QrScannerController() override;

    // Raises QrScannerError when the camera cannot be set up; later failures
    // arrive as errorOccurred.
    void start();
    void stop();
    bool isRunning() const { return m_running; }

    TorchState torchState() const;
    // Off to on, anything else to off; nothing without a torch.
    void toggleTorch();

    const QrScannerOptions &options() const { return m_options; }
    // The latest picture, for the preview.
    const QImage &lastFrame() const { return m_lastFrame; }
    // Set once the camera failed; the view then shows its error display.
    const std::optional<QString> &error() const { return m_error; }
    QrFrameSource *source() const { return m_source; }

    // One frame: kept for the preview and read when the timeout allows and
    // no read is running.
    void processFrame(const QImage &frame);
    bool isReading() const { return m_reading; }

Q_SIGNALS:
    void detected(const QStringList &codes);
    // A read ended, whether or not it found a code.
    void frameRead();
    void frameChanged();
    void errorOccurred(const QString &message);
    void torchStateChanged(TorchState state);

private:
    void setError(const QString &message);
    QCoro::Task<> read(QImage frame);

    QrScannerOptions m_options;
    QPointer<QrFrameSource> m_source;
    bool m_running = false;
    QImage m_lastFrame;
    QElapsedTimer m_sinceRead;
    bool m_reading = false;
    QStringList m_lastReported;
    std::optional<QString> m_error;
};
