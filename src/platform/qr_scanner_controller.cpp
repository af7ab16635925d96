/*
 * Takes frames from the source through processFrame, which keeps the newest for the preview and
 * passes some on to read, where a pool thread decodes them. Texts, errors and torch changes leave
 * as signals. m_running gates both the intake of frames and the reporting of results, while
 * m_reading and m_sinceRead decide when a new decode may start.
 */
#include "platform/qr_scanner_controller.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include "platform/qr_decoder.h"

QrScannerController::QrScannerController(QrScannerOptions options, QObject *parent)
    : QrScannerController(options, nullptr, parent)
{
}

QrScannerController::QrScannerController(QrScannerOptions options, QrFrameSource *source, QObject *parent)
    : QObject(parent), m_options(options), m_source(source ? source : QrFrameSource::createDefault(nullptr))
{
    // The default source is created without a parent, so this gives either kind of source its
    // owner.
    m_source->setParent(this);
    m_source->setFrameInterval(m_options.detectionTimeout);
    connect(m_source, &QrFrameSource::frameReady, this, &QrScannerController::processFrame);
    connect(m_source, &QrFrameSource::failed, this, &QrScannerController::setError);
    connect(m_source, &QrFrameSource::torchStateChanged, this, &QrScannerController::torchStateChanged);
}

QrScannerController::~QrScannerController()
{
    stop();
}

void QrScannerController::start()
{
    if (m_running)
        return;
    try {
        m_source->start();
    } catch (const QrScannerError &e) {
        setError(QString::fromUtf8(e.what()));
        throw;
    }
    m_running = true;
}

void QrScannerController::stop()
{
    if (!m_running || !m_source)
        return;
    // Cleared before the source stops, so that a frame delivered during the stop is dropped by
    // processFrame.
    m_running = false;
    m_source->stop();
}

TorchState QrScannerController::torchState() const
{
    return m_source ? m_source->torchState() : TorchState::unavailable;
}

void QrScannerController::toggleTorch()
{
    if (!m_source)
        return;
    const TorchState state = m_source->torchState();
    if (state == TorchState::unavailable)
        return;
    m_source->setTorch(state == TorchState::off);
}

void QrScannerController::setError(const QString &message)
{
    m_error = message;
    Q_EMIT errorOccurred(message);
}

void QrScannerController::processFrame(const QImage &frame)
{
    if (!m_running)
        return;
    m_lastFrame = frame;
    Q_EMIT frameChanged();
    if (m_reading)
        return;
    // With a 250 ms timeout, a frame 100 ms after the last read began only refreshes the preview.
    // The first frame passes because the timer is invalid until it is started below.
    if (m_sinceRead.isValid() && m_sinceRead.elapsed() < m_options.detectionTimeout.count())
        return;
    m_sinceRead.start();
    read(frame);
}

QCoro::Task<> QrScannerController::read(QImage frame)
{
    // The controller can be destroyed while the decode is awaited, and again by a slot of
    // frameRead, so members are used only after this pointer is checked.
    QPointer<QrScannerController> self(this);
    m_reading = true;
    const bool qrOnly = m_options.qrOnly;
    QFuture<QStringList> reading = QtConcurrent::run([frame, qrOnly] { return decodeBarcodes(frame, qrOnly); });
    const QStringList found = co_await reading;
    if (!self)
        co_return;
    m_reading = false;
    Q_EMIT frameRead();
    if (!self || !m_running || found.isEmpty())
        co_return;
    QStringList report = found;
    if (m_options.noDuplicates) {
        // After [A] was reported, finding [A, B] reports [B] and remembers both. Finding A alone
        // next reports nothing and leaves the memory as it was, as does a read without codes.
        report.removeIf([this](const QString &code) { return m_lastReported.contains(code); });
        if (report.isEmpty())
            co_return;
        m_lastReported = found;
    }
    Q_EMIT detected(report);
}
