#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QWidget>

class QPainter;

// The few glyphs the screens use, drawn as paths so that they look the same
// on every system and take any colour.
enum class AppIcon {
    add,
    groupAdd,
    groups,
    groupOff,
    settings,
    logout,
    devices,
    memory,
    filterList,
    arrowDownward,
    arrowBack,
    send,
    errorOutline,
    warning,
    info,
    systemUpdate,
    download,
    close,
    edit,
    personRemove,
    groupRemove,
    qrScanner,
    calendar,
    moreVert,
    exitToApp,
    people,
    qrCode,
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
    infoOutline,
    privacy,
    description,
    openInNew,
    sync,
    message,
    speed,
    check,
    checkCircle,
    errorCircle,
    attachFile,
    image,
    videocam,
    audiotrack,
    camera,
    cloudUpload,
    cloudDownload,
    memoryFilled,
    contentCopy,
    share,
    folderOpen,
    deleteOutline,
    checklist,
    save,
    photoLibrary,
    playArrow,
    chevronLeft,
    chevronRight,
    search,
    dashboard,
    textFields,
    imageOutline,
    videoLibrary,
    insertDriveFile,
    musicNote,
    deleteSweep,
    playCircle,
    pictureAsPdf,
    schedule,
    doneAll,
    removeCircleOutline,
    chatBubbleOutline,
};

namespace AppIcons {

// Draws the glyph into the square rect (a 24-unit design grid scaled to it).
// Some glyphs clear holes into what lies beneath, so paint onto a transparent
// layer; pixmap() does.
void paint(QPainter &painter, const QRectF &rect, AppIcon icon, const QColor &colour);
QPixmap pixmap(AppIcon icon, int size, const QColor &colour, qreal devicePixelRatio = 2.0);
QIcon icon(AppIcon icon, const QColor &colour, int size = 24);

} // namespace AppIcons

// One glyph at a fixed size.
class IconView : public QWidget
{
    Q_OBJECT
public:
    IconView(AppIcon icon, int size, QColor colour, QWidget *parent = nullptr);

    AppIcon glyph() const { return m_icon; }
    QColor colour() const { return m_colour; }
    void setColour(const QColor &colour);
    void setGlyph(AppIcon icon);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AppIcon m_icon;
    QColor m_colour;
};
