/*
 * Compares a fixed list of picture extensions with the formats Qt's image readers report.
 */
#include "platform/image_types.h"

#include <QImageReader>

namespace ImageTypes {

const QStringList &pictureTypes()
{
    static const QStringList types{"jpg", "jpeg", "png", "gif", "bmp", "webp"};
    return types;
}

QStringList unreadable()
{
    // Queried again on each call, while the type list is built once.
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    QStringList missing;
    for (const QString &type : pictureTypes()) {
        if (!readable.contains(type.toLatin1()))
            missing << type;
    }
    return missing;
}

} // namespace ImageTypes
