/*
 * Declares the camera-backed frame source, whose Qt Multimedia objects are made by start() and
 * deleted by stop().
 */
#pragma once

#include <QElapsedTimer>
#include <QPointer>

#include "platform/qr_frame_source.h"

class QCamera;
class QMediaCaptureSession;
class QVideoFrame;
class QVideoSink;

// The system's default camera through Qt Multimedia.
class QrCameraSource : public QrFrameSource
{
    Q_OBJECT
public:
    explicit QrCameraSource(QObject *parent = nullptr);
    ~QrCameraSource() override;

    void start() override;
    void stop() override;
    TorchState torchState() const override;
    void setTorch(bool on) override;

private:
    void onFrame(const QVideoFrame &frame);

    QCamera *m_camera = nullptr;
    QMediaCaptureSession *m_session = nullptr;
    QVideoSink *m_sink = nullptr;
    // Runs from the last frame taken; it is invalid before the first, which therefore passes at
    // once.
    QElapsedTimer m_sinceFrame;
};
