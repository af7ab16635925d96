/*
 * Text is encoded by ZXing into a bit matrix, which render() paints pixel for pixel in the middle
 * of a grey picture of the wanted size.
 */
#include "qr_images.h"

#include <QPainter>

// Must stand before the ZXing headers, since the preprocessor reads it while including them.
#define ZX_USE_UTF8 1
#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>

namespace {

QImage render(const ZXing::BitMatrix &matrix, QSize canvas)
{
    QImage code(matrix.width(), matrix.height(), QImage::Format_Grayscale8);
    for (int y = 0; y < matrix.height(); ++y)
        for (int x = 0; x < matrix.width(); ++x)
            code.setPixel(x, y, matrix.get(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    QImage frame(canvas, QImage::Format_RGB32);
    frame.fill(QColor(120, 120, 120));
    QPainter p(&frame);
    p.drawImage(QPoint((canvas.width() - code.width()) / 2, (canvas.height() - code.height()) / 2), code);
    return frame;
}

} // namespace

QImage qrImage(const QString &text, int size)
{
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
    writer.setMargin(4);
    writer.setEncoding(ZXing::CharacterSet::UTF8);
    // With size 320 the code is asked for at 280 pixels, leaving 20 of grey on each side.
    return render(writer.encode(text.toStdString(), size - 40, size - 40), QSize(size, size));
}

QImage code128Image(const QString &text)
{
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::Code128);
    writer.setMargin(20);
    return render(writer.encode(text.toStdString(), 400, 120), QSize(480, 200));
}
