/*
 * Runs the default video input through a capture session into a video sink and passes its frames
 * on as images, no more often than the frame interval allows. The camera, session and sink exist
 * only between start() and stop(), and a null m_camera means stopped. The factory behind
 * QrFrameSource::createDefault() is kept here too.
 */
#include "platform/qr_camera_source.h"

#include <QCamera>
#include <QCameraDevice>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoSink>

QrCameraSource::QrCameraSource(QObject *parent) : QrFrameSource(parent) {}

QrCameraSource::~QrCameraSource()
{
    stop();
}

void QrCameraSource::start()
{
    if (m_camera)
        return;
    // Checked before anything is created, so a throw leaves the source stopped and start() can be
    // called again.
    const QCameraDevice device = QMediaDevices::defaultVideoInput();
    if (device.isNull())
        throw QrScannerError(noCameraFound);
    m_camera = new QCamera(device, this);
    m_session = new QMediaCaptureSession(this);
    m_sink = new QVideoSink(this);
    m_session->setCamera(m_camera);
    m_session->setVideoSink(m_sink);
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &QrCameraSource::onFrame);
    connect(m_camera, &QCamera::errorOccurred, this, [this](QCamera::Error error, const QString &text) {
        if (error != QCamera::NoError)
            Q_EMIT failed(text.isEmpty() ? QString::fromLatin1(cameraError) : text);
    });
    connect(m_camera, &QCamera::torchModeChanged, this, [this] { Q_EMIT torchStateChanged(torchState()); });
    m_camera->start();
    // Sent even if the mode never changes, so that listeners learn whether there is a torch.
    Q_EMIT torchStateChanged(torchState());
}

void QrCameraSource::stop()
{
    if (!m_camera)
        return;
    m_camera->stop();
    // The session goes before the camera and sink it refers to.
    delete m_session;
    delete m_camera;
    delete m_sink;
    m_session = nullptr;
    m_camera = nullptr;
    m_sink = nullptr;
}

TorchState QrCameraSource::torchState() const
{
    if (!m_camera || !m_camera->isTorchModeSupported(QCamera::TorchOn))
        return TorchState::unavailable;
    switch (m_camera->torchMode()) {
    case QCamera::TorchOn:
        return TorchState::on;
    case QCamera::TorchAuto:
        return TorchState::automatic;
    case QCamera::TorchOff:
        break;
    }
    return TorchState::off;
}

// Emits nothing itself: the change is reported through torchModeChanged.
void QrCameraSource::setTorch(bool on)
{
    if (torchState() == TorchState::unavailable)
        return;
    m_camera->setTorchMode(on ? QCamera::TorchOn : QCamera::TorchOff);
}

void QrCameraSource::onFrame(const QVideoFrame &frame)
{
    if (!frame.isValid())
        return;
    // Turning a frame into a picture is the costly part on this thread: only
    // the frames that will be looked at are converted.
    if (m_sinceFrame.isValid() && m_sinceFrame.elapsed() < m_frameInterval.count())
        return;
    // Restarted only for frames that are taken: at an interval of 100 ms, frames 40 ms apart are
    // converted at 0, 120 and 240 ms.
    m_sinceFrame.start();
    const QImage image = frame.toImage();
    if (!image.isNull())
        Q_EMIT frameReady(image);
}

namespace {

QrFrameSource::Factory &testingFactory()
{
    static QrFrameSource::Factory factory;
    return factory;
}

} // namespace

QrFrameSource *QrFrameSource::createDefault(QObject *parent)
{
    if (testingFactory())
        return testingFactory()(parent);
    return new QrCameraSource(parent);
}

void QrFrameSource::setFactoryForTesting(Factory factory)
{
    testingFactory() = std::move(factory);
}
