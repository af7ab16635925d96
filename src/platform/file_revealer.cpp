#include "platform/file_revealer.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>

namespace {
constexpr int kCallLimitMs = 5000;
}

FileRevealer &FileRevealer::instance()
{
    static SystemFileRevealer system;
    return system;
}

SystemFileRevealer::SystemFileRevealer(QDBusConnection bus, FolderOpener openFolder)
    : m_bus(std::move(bus)), m_openFolder(std::move(openFolder))
{
    if (!m_openFolder) {
        m_openFolder = [](const QUrl &folder) {
            return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) && QDesktopServices::openUrl(folder);
        };
    }
}

QCoro::Task<bool> SystemFileRevealer::reveal(QString path)
{
    const QFileInfo info(path);
    const QString absolute = info.absoluteFilePath();
    if (m_bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded)} << QString();
        QDBusPendingCall pending = m_bus.asyncCall(call, kCallLimitMs);
        const QDBusMessage reply = co_await pending;
        if (reply.type() == QDBusMessage::ReplyMessage)
            co_return true;
    }
    co_return m_openFolder(QUrl::fromLocalFile(info.absolutePath()));
}
