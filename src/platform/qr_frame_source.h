#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <stdexcept>

// The torch of the camera a scanner uses.
enum class TorchState { off, on, automatic, unavailable };

// A camera that cannot be set up.
class QrScannerError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Where a scanner's pictures come from: the camera, or in tests whatever
// images they hand in.
class QrFrameSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    using Factory = std::function<QrFrameSource *(QObject *parent)>;

    // Starts delivering frames; raises QrScannerError when there is no camera.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual TorchState torchState() const { return TorchState::unavailable; }
    // Does nothing where there is no torch.
    virtual void setTorch(bool /*on*/) {}

    // Frames closer together than this are dropped before they are turned
    // into pictures; 0 delivers every frame.
    void setFrameInterval(std::chrono::milliseconds interval) { m_frameInterval = interval; }
    std::chrono::milliseconds frameInterval() const { return m_frameInterval; }

    // The camera's own failure texts; the view shows its localised text for them.
    static constexpr const char *noCameraFound = "No camera found";
    static constexpr const char *cameraError = "Camera error";

    // The default camera, or what the testing factory makes.
    static QrFrameSource *createDefault(QObject *parent);
    // Empty restores the camera.
    static void setFactoryForTesting(Factory factory);

Q_SIGNALS:
    void frameReady(const QImage &frame);
    // The camera stopped or never delivered.
    void failed(const QString &message);
    void torchStateChanged(TorchState state);

protected:
    std::chrono::milliseconds m_frameInterval{0};
};
