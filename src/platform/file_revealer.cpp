/*
 * Asks the desktop's file manager over D-Bus to show a file and falls back to opening its folder.
 * reveal is a coroutine that suspends while the reply or the opener is pending, so the event loop
 * keeps running. The constructor fills in an opener when given none, so reveal can call it without
 * a check.
 */
#include "platform/file_revealer.h"

#include "platform/opener_process.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFileInfo>

using namespace std::chrono_literals;

namespace {
constexpr int kCallLimitMs = 5000;
constexpr auto kOpenerLimit = 3s;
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
        // Not QDesktopServices: it answers true once xdg-open has started, also when that then finds no file manager.
        m_openFolder = [](QUrl folder) {
            return runOpener(QStringLiteral("xdg-open"), {folder.toLocalFile()}, kOpenerLimit);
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
        // A D-Bus error or the 5000 ms limit passing gives an error message instead, which leads
        // to the folder.
        if (reply.type() == QDBusMessage::ReplyMessage)
            co_return true;
    }
    co_return co_await m_openFolder(QUrl::fromLocalFile(info.absolutePath()));
}
