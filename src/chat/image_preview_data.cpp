/*
 * Turns a picture, from a file or from bytes, into a PNG preview with its display and original
 * sizes. Both entry points await the decoding and hand the result to previewOf, which encodes the
 * pixels on a worker thread; an empty optional means failure at any stage. cacheKey and applyTo
 * tie the result to a message record.
 */
#include "chat/image_preview_data.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QImage>
#include <QtConcurrent/QtConcurrentRun>

#include "config/debug_config.h"
#include "models/record_fields.h"
#include "platform/image_decoding.h"

namespace {

// The PNG of the pixels the decoding helper gave, made on a worker thread:
// nothing of the file but its pixels is in it.
QCoro::Task<std::optional<ImagePreviewData>> previewOf(ImageDecoding::Picture decoded)
{
    if (decoded.image.isNull()) {
        DebugConfig::errorPrint(QStringLiteral("生成图片预览失败: ") + decoded.error);
        co_return std::nullopt;
    }
    const QSize full = decoded.full;
    // The image is moved into the task, so the worker owns its pixels while the coroutine is
    // suspended. A failed save returns an empty array, which is the failure signal tested after
    // the await.
    QFuture<QByteArray> encoding = QtConcurrent::run([image = std::move(decoded.image)] {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        return image.save(&buffer, "PNG") ? png : QByteArray();
    });
    const QByteArray png = co_await std::move(encoding);
    if (png.isEmpty()) {
        DebugConfig::errorPrint(QStringLiteral("生成图片预览失败: PNG encoding failed"));
        co_return std::nullopt;
    }
    // The sizes come from the full dimensions, not from the decoded image, which may already be
    // reduced.
    const ImagePreviewData::Sizes sizes = ImagePreviewData::sizesFor(full.width(), full.height());
    co_return ImagePreviewData{sizes.displayWidth, sizes.displayHeight, double(full.width()), double(full.height()),
                               png};
}

} // namespace

ImagePreviewData::Sizes ImagePreviewData::sizesFor(int width, int height)
{
    return ImageDecoding::previewSizes(width, height);
}

QCoro::Task<std::optional<ImagePreviewData>> ImagePreviewData::compute(QString filePath)
{
    // Both checks come before the decoding, so a file already known as undecodable costs no
    // further attempt.
    if (!QFileInfo(filePath).isFile() || ImageDecoding::knownUndecodable(filePath))
        co_return std::nullopt;
    ImageDecoding::Picture decoded = co_await ImageDecoding::decode(filePath, ImageDecoding::BoundRule::ChatPreview);
    co_return co_await previewOf(std::move(decoded));
}

QCoro::Task<std::optional<ImagePreviewData>> ImagePreviewData::computeFromBytes(QByteArray sourceBytes)
{
    ImageDecoding::Picture decoded =
        co_await ImageDecoding::decodeBytes(std::move(sourceBytes), ImageDecoding::BoundRule::ChatPreview);
    co_return co_await previewOf(std::move(decoded));
}

std::optional<QString> ImagePreviewData::cacheKey(const QJsonObject &message)
{
    for (const QLatin1String key : {MessageKey::id, MessageKey::localFilePath, MessageKey::filePath}) {
        const QJsonValue value = message.value(key);
        // A numeric id goes through toInteger because formatting the double directly would shorten
        // 1234567 to "1.23457e+06", and neighbouring ids would then share a key.
        QString text = value.isDouble() ? QString::number(value.toInteger()) : value.toString();
        if (!text.isEmpty())
            return QStringLiteral("image_thumb_") + text;
    }
    return std::nullopt;
}

void ImagePreviewData::applyTo(QJsonObject &message, const ImagePreviewData &data)
{
    // FilePreviewChoice takes the display size only when width and height are both numbers, and
    // asks for a new computation otherwise. The PNG bytes stay out of the record.
    message.insert(MessageKey::imageDisplayWidth, data.displayWidth);
    message.insert(MessageKey::imageDisplayHeight, data.displayHeight);
    message.insert(MessageKey::imageOriginalWidth, data.originalWidth);
    message.insert(MessageKey::imageOriginalHeight, data.originalHeight);
    message.remove(QStringLiteral("imageThumbnailBase64"));
}
