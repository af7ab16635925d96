#include "chat/image_preview_data.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

#include "config/debug_config.h"
#include "models/record_fields.h"
#include "platform/image_decoding.h"

namespace {

struct Outcome {
    std::optional<ImagePreviewData> data;
    QString error;
};

// Runs on a decoding thread: nothing here touches the user-interface thread.
Outcome decode(QImageReader &reader)
{
    const ImageDecoding::Picture picture = ImageDecoding::read(reader, [](QSize full) {
        return ImageDecoding::Bound{ImagePreviewData::sizesFor(full.width(), full.height()).target,
                                    Qt::IgnoreAspectRatio, ImagePreviewData::kMaxSide};
    });
    if (picture.image.isNull())
        return {std::nullopt, picture.error};
    const QSize full = picture.full;
    const ImagePreviewData::Sizes sizes = ImagePreviewData::sizesFor(full.width(), full.height());
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.image.save(&buffer, "PNG"))
        return {std::nullopt, QStringLiteral("PNG encoding failed")};
    if (png.isEmpty())
        return {};
    return {ImagePreviewData{sizes.displayWidth, sizes.displayHeight, double(full.width()), double(full.height()), png},
            QString()};
}

std::optional<ImagePreviewData> finish(const Outcome &outcome)
{
    if (!outcome.error.isEmpty())
        DebugConfig::errorPrint(QStringLiteral("生成图片预览失败: ") + outcome.error);
    return outcome.data;
}

} // namespace

ImagePreviewData::Sizes ImagePreviewData::sizesFor(int width, int height)
{
    const double ratio = double(width) / double(height);
    Sizes s;
    s.displayWidth = 150 * ratio;
    if (s.displayWidth > 500) {
        s.displayWidth = 500;
        s.displayHeight = 500 / ratio;
    } else {
        s.displayHeight = 150;
        if (s.displayWidth < 90) {
            s.displayWidth = 90;
            s.displayHeight = 90 / ratio;
        }
    }
    const auto side = [](double v) { return std::clamp(static_cast<int>(std::ceil(v * 2)), 1, kMaxSide); };
    s.target = QSize(side(s.displayWidth), side(s.displayHeight));
    return s;
}

QCoro::Task<std::optional<ImagePreviewData>> ImagePreviewData::compute(QString filePath)
{
    if (!QFileInfo(filePath).isFile())
        co_return std::nullopt;
    ImageDecoding::limitAllocations();
    QFuture<Outcome> work = QtConcurrent::run(ImageDecoding::threads(), [filePath] {
        if (ImageDecoding::knownUndecodable(filePath))
            return Outcome{};
        QImageReader reader(filePath);
        Outcome outcome = decode(reader);
        if (!outcome.data)
            ImageDecoding::markUndecodable(filePath);
        return outcome;
    });
    const Outcome outcome = co_await work;
    co_return finish(outcome);
}

QCoro::Task<std::optional<ImagePreviewData>> ImagePreviewData::computeFromBytes(QByteArray sourceBytes)
{
    ImageDecoding::limitAllocations();
    QFuture<Outcome> work = QtConcurrent::run(ImageDecoding::threads(), [sourceBytes] {
        QBuffer buffer;
        buffer.setData(sourceBytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        return decode(reader);
    });
    const Outcome outcome = co_await work;
    co_return finish(outcome);
}

std::optional<QString> ImagePreviewData::cacheKey(const QJsonObject &message)
{
    for (const QLatin1String key : {MessageKey::id, MessageKey::localFilePath, MessageKey::filePath}) {
        const QJsonValue value = message.value(key);
        QString text = value.isDouble() ? QString::number(value.toInteger()) : value.toString();
        if (!text.isEmpty())
            return QStringLiteral("image_thumb_") + text;
    }
    return std::nullopt;
}

void ImagePreviewData::applyTo(QJsonObject &message, const ImagePreviewData &data)
{
    message.insert(MessageKey::imageDisplayWidth, data.displayWidth);
    message.insert(MessageKey::imageDisplayHeight, data.displayHeight);
    message.insert(MessageKey::imageOriginalWidth, data.originalWidth);
    message.insert(MessageKey::imageOriginalHeight, data.originalHeight);
    message.remove(QStringLiteral("imageThumbnailBase64"));
}
