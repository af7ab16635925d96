#pragma once

#include <QImage>
#include <QStringList>

// The texts of the codes in one picture, in the order the reader finds them.
// qrOnly: QR codes alone; otherwise every format the reader knows.
QStringList decodeBarcodes(const QImage &image, bool qrOnly);
