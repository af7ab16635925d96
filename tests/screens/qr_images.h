#pragma once

#include <QImage>
#include <QString>

// A picture of a QR code holding the text, as a camera would see it: dark
// modules on white, with a quiet zone, on a grey ground.
QImage qrImage(const QString &text, int size = 320);
// A one-dimensional barcode (Code 128) of the text.
QImage code128Image(const QString &text);
