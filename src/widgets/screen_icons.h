#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QWidget>

class QPainter;

// The glyphs of the group, join, scan, settings and diagnostics screens,
// drawn as paths on a 24-unit grid like the home window's.
enum class ScreenIcon {
    edit,
    calendar,
    moreVert,
    exitToApp,
    groupRemove,
    personRemove,
    people,
    qrCode,
    qrScanner,
    keyboard,
    key,
    flashOn,
    flashOff,
    refresh,
    phoneIphone,
    tablet,
    android,
    laptopMac,
    laptopWindows,
    desktop,
    web,
    devicesOther,
    deviceHub,
    phone,
    fingerprint,
    help,
    apps,
    info,
    download,
    privacy,
    description,
    openInNew,
    logout,
    sync,
    message,
    speed,
    check,
    checkCircle,
    errorCircle,
    close,
    arrowBack,
};

namespace ScreenIcons {

void paint(QPainter &painter, const QRectF &rect, ScreenIcon icon, const QColor &colour);
QPixmap pixmap(ScreenIcon icon, int size, const QColor &colour, qreal devicePixelRatio = 2.0);
QIcon icon(ScreenIcon icon, const QColor &colour, int size = 24);

} // namespace ScreenIcons

// One glyph at a fixed size; mouse events pass through it.
class ScreenIconView : public QWidget
{
    Q_OBJECT
public:
    ScreenIconView(ScreenIcon icon, int size, QColor colour, QWidget *parent = nullptr);

    ScreenIcon glyph() const { return m_icon; }
    QColor colour() const { return m_colour; }
    void setGlyph(ScreenIcon icon, const QColor &colour);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ScreenIcon m_icon;
    QColor m_colour;
};
