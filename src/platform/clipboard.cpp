/*
 * Reaches the desktop clipboard through QGuiApplication, and reports that there is none when the
 * application object is missing or not a GUI one. Data read out is copied format by format, so the
 * caller owns it and it outlives a change of the clipboard.
 */
#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace {
QClipboard *systemClipboard(QString *error)
{
    QClipboard *clipboard
        = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
    if (!clipboard && error)
        *error = QStringLiteral("没有可用的剪贴板");
    return clipboard;
}
}

Clipboard &Clipboard::instance()
{
    static SystemClipboard system;
    return system;
}

std::unique_ptr<QMimeData> Clipboard::copyOf(const QMimeData &source)
{
    auto copy = std::make_unique<QMimeData>();
    const QStringList formats = source.formats();
    for (const QString &format : formats)
        copy->setData(format, source.data(format));
    return copy;
}

bool SystemClipboard::setText(const QString &text, QString *error)
{
    QClipboard *clipboard = systemClipboard(error);
    if (!clipboard)
        return false;
    clipboard->setText(text, QClipboard::Clipboard);
    return true;
}

std::unique_ptr<QMimeData> SystemClipboard::mimeData() const
{
    QClipboard *clipboard = systemClipboard(nullptr);
    if (!clipboard)
        return nullptr;
    const QMimeData *data = clipboard->mimeData(QClipboard::Clipboard);
    // A clipboard that holds nothing gives an empty object, since null is kept for having no
    // clipboard.
    return data ? copyOf(*data) : std::make_unique<QMimeData>();
}

bool SystemClipboard::setMimeData(std::unique_ptr<QMimeData> data, QString *error)
{
    QClipboard *clipboard = systemClipboard(error);
    // The data is still owned here and is destroyed on this return.
    if (!clipboard)
        return false;
    // QClipboard takes ownership.
    clipboard->setMimeData(data.release(), QClipboard::Clipboard);
    return true;
}
