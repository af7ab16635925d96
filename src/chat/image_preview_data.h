#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QSize>
#include <QString>
#include <optional>

#include "platform/picture_wire.h"

// The preview of an image message: its size in the chat (kept in the message,
// so the bubble keeps its size across restarts) and a PNG at twice that size
// (kept only in the thumbnail cache). The picture is decoded by the decoding
// helper at the preview's size and the PNG made of its pixels off the
// user-interface thread.
struct ImagePreviewData {
    double displayWidth = 0;
    double displayHeight = 0;
    double originalWidth = 0;
    double originalHeight = 0;
    QByteArray bytes; // PNG

    using Sizes = ImageDecoding::PreviewSizes; // target: of the PNG
    // The chat size of a w by h image and the size its PNG is encoded at.
    static Sizes sizesFor(int width, int height);

    // From a file or from bytes; nothing for a missing, unreadable or
    // undecodable image (logged).
    static QCoro::Task<std::optional<ImagePreviewData>> compute(QString filePath);
    static QCoro::Task<std::optional<ImagePreviewData>> computeFromBytes(QByteArray sourceBytes);

    // "image_thumb_" + id, else + localFilePath, else + filePath; none without them.
    static std::optional<QString> cacheKey(const QJsonObject &message);
    // The four size keys written, "imageThumbnailBase64" removed.
    static void applyTo(QJsonObject &message, const ImagePreviewData &data);

    static constexpr int kMaxSide = ImageDecoding::kPreviewMaxSide;
};
