// Decodes a picture on the main thread, built with the decoding's asserts on
// (the test builds have them off): the budget's guard ends the process.
#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <cstdio>

#include "platform/image_decoding.h"
#include "support/png_bytes.h"

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QBuffer buffer;
    buffer.setData(pngOf(QSize(40, 30), Qt::red));
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QImage image = ImageDecoding::read(reader, ImageDecoding::Bound{QSize(20, 20)});
    std::printf("decoded=%dx%d\n", image.width(), image.height());
    return 0;
}
