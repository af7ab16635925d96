/*
 * A frame source fed by hand: push() passes a picture on only while it is running, and start()
 * throws if an error text was set.
 */
#include "platform/qr_frame_source.h"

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

// An available torch begins switched off, even if it was on before.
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
