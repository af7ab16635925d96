#include "platform/qr_frame_source.h"

#include "platform/qr_camera_source.h"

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

void ManualFrameSource::start()
{
    if (!m_startError.isEmpty())
        throw QrScannerError(m_startError.toStdString());
    m_running = true;
}

void ManualFrameSource::setTorch(bool on)
{
    if (m_torch == TorchState::unavailable)
        return;
    m_torch = on ? TorchState::on : TorchState::off;
    Q_EMIT torchStateChanged(m_torch);
}

void ManualFrameSource::setTorchAvailable(bool available)
{
    m_torch = available ? TorchState::off : TorchState::unavailable;
    Q_EMIT torchStateChanged(m_torch);
}

void ManualFrameSource::push(const QImage &frame)
{
    if (m_running)
        Q_EMIT frameReady(frame);
}
