#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {
Clipboard *g_clipboard = nullptr;
}

Clipboard &Clipboard::instance()
{
    if (!g_clipboard) {
        static SystemClipboard system;
        g_clipboard = &system;
    }
    return *g_clipboard;
}

void Clipboard::setInstance(Clipboard *clipboard)
{
    g_clipboard = clipboard;
}

bool SystemClipboard::setText(const QString &text, QString *error)
{
    QClipboard *clipboard
        = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
    if (!clipboard) {
        if (error)
            *error = QStringLiteral("没有可用的剪贴板");
        return false;
    }
    clipboard->setText(text, QClipboard::Clipboard);
    return true;
}
