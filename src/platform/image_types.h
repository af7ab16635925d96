#pragma once

#include <QStringList>

// The file types the chat and the memory space show as pictures, and which
// of them the installed Qt can read: WebP and others come only with its
// image-format plugins, and without one such a file shows as a plain file.
namespace ImageTypes {

// "jpg", "jpeg", "png", "gif", "bmp", "webp".
const QStringList &pictureTypes();

// Those no installed reader handles, in the order above.
QStringList unreadable();

} // namespace ImageTypes
