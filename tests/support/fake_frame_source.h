#pragma once

#include <QImage>
#include <QString>

#include "platform/qr_frame_source.h"

// A camera fed by hand: start() succeeds unless told to fail, and push()
// delivers one image as a frame.
class FakeFrameSource : public QrFrameSource
{
public:
    using QrFrameSource::QrFrameSource;

    void start() override
    {
        if (!m_startError.isEmpty())
            throw QrScannerError(m_startError.toStdString());
        m_running = true;
    }
    void stop() override { m_running = false; }
    TorchState torchState() const override { return m_torch; }
    void setTorch(bool on) override
    {
        if (m_torch == TorchState::unavailable)
            return;
        m_torch = on ? TorchState::on : TorchState::off;
        Q_EMIT torchStateChanged(m_torch);
    }

    bool isRunning() const { return m_running; }
    void push(const QImage &frame)
    {
        if (m_running)
            Q_EMIT frameReady(frame);
    }
    // Makes start() raise, as a machine without a camera does.
    void setStartError(const QString &message) { m_startError = message; }
    void setTorchAvailable(bool available)
    {
        m_torch = available ? TorchState::off : TorchState::unavailable;
        Q_EMIT torchStateChanged(m_torch);
    }

private:
    bool m_running = false;
    QString m_startError;
    TorchState m_torch = TorchState::unavailable;
};
