/*
 * Paints the latest frame of a scanner controller, or an icon with text on black when there is no
 * picture. The controller's signals only ask for a repaint; each paint reads the controller's
 * current frame and error again, so nothing is cached here. A start error set on the view goes
 * before the controller's own error, and either one hides the picture.
 */
#include "screens/groups/qr_scanner_view.h"

#include <QPainter>

#include "l10n/app_localizations.h"
#include "platform/qr_scanner_controller.h"
#include "theme/app_theme.h"
#include "widgets/app_icons.h"

QrScannerView::QrScannerView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("qrScannerView"));
    // The paint handler first fills the whole rectangle with black, so Qt need not erase the
    // background before each frame.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void QrScannerView::setController(QrScannerController *controller)
{
    // Without this the previous controller would go on repainting the view. The start error is
    // cleared below as well, so setStartError() has to come after setController() to last.
    if (m_controller)
        disconnect(m_controller, nullptr, this, nullptr);
    m_controller = controller;
    m_startError.clear();
    if (controller) {
        connect(controller, &QrScannerController::frameChanged, this, qOverload<>(&QWidget::update));
        connect(controller, &QrScannerController::errorOccurred, this, qOverload<>(&QWidget::update));
    }
    update();
}

void QrScannerView::setStartError(const QString &message)
{
    m_startError = message;
    update();
}

bool QrScannerView::showsError() const
{
    // The controller is held by a QPointer: once destroyed it reads as null, and the view falls
    // back to the start text.
    return !m_startError.isEmpty() || (m_controller && m_controller->error());
}

QString QrScannerView::statusText() const
{
    std::optional<QString> error;
    if (!m_startError.isEmpty())
        error = m_startError;
    else if (m_controller)
        error = m_controller->error();
    if (!error)
        return AppLocalizations::of().startingCamera();
    // The camera layer's own fixed texts are shown in the user's language.
    if (*error == QLatin1String(QrFrameSource::noCameraFound) || *error == QLatin1String(QrFrameSource::cameraError))
        return AppLocalizations::of().switchToInputModeOrCheckPermissions();
    return *error;
}

void QrScannerView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const QImage frame = m_controller && !showsError() ? m_controller->lastFrame() : QImage();
    if (!frame.isNull()) {
        // Cover: scale until both sides fill the view, centre, crop the rest.
        const QSizeF scaled = QSizeF(frame.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        // A 640x480 frame in a 300x600 view scales by 1.25 to 800x600, so x is (300 - 800) / 2 =
        // -250 and 250 pixels fall off each side.
        const QRectF target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(),
                            scaled.height());
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, frame);
        return;
    }
    p.setRenderHint(QPainter::Antialiasing);
    const bool error = showsError();
    const QRectF glyph(width() / 2.0 - 24, height() / 2.0 - 56, 48, 48);
    AppIcons::paint(p, glyph, error ? AppIcon::errorCircle : AppIcon::qrScanner,
                       QColor::fromRgba(error ? AppTheme::error : AppTheme::scannerGlyph));
    QFont f = font();
    f.setPixelSize(15);
    f.setWeight(QFont::Medium);
    p.setFont(f);
    p.setPen(Qt::white);
    const QString headline = error ? AppLocalizations::of().cameraUnavailable() : AppLocalizations::of().startingCamera();
    p.drawText(QRectF(16, glyph.bottom() + 12, width() - 32, 24), Qt::AlignCenter, headline);
    if (error) {
        f.setPixelSize(13);
        f.setWeight(QFont::Normal);
        p.setFont(f);
        p.setPen(QColor::fromRgba(AppTheme::scannerDetail));
        p.drawText(QRectF(16, glyph.bottom() + 40, width() - 32, 60), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                   statusText());
    }
}
