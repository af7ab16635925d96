/*
 * Turns the picture into 8-bit grey and lets ZXing read those pixels in place, so the grey image
 * must outlive the view.
 */
#include "platform/qr_decoder.h"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

QStringList decodeBarcodes(const QImage &image, bool qrOnly)
{
    QStringList texts;
    if (image.isNull())
        return texts;
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    // Rows are padded to four bytes, so the stride is passed: 101 pixels take 104 bytes.
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                static_cast<int>(grey.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(qrOnly ? ZXing::BarcodeFormat::QRCode : ZXing::BarcodeFormat::Any);
    hints.setTryHarder(true);
    for (const ZXing::Result &result : ZXing::ReadBarcodes(view, hints))
        if (result.isValid())
            texts.append(QString::fromStdString(result.text()));
    return texts;
}
