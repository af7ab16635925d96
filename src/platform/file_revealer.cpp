#include "platform/file_revealer.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroSignal>
#include <QDeadlineTimer>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>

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
            return openWith(QStringLiteral("xdg-open"), {folder.toLocalFile()}, kOpenerLimit);
        };
    }
}

QCoro::Task<bool> SystemFileRevealer::openWith(QString program, QStringList arguments,
                                               std::chrono::milliseconds limit)
{
    // Deletes itself when it ends, also after the caller stopped waiting.
    auto *process = new QProcess();
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(QIODevice::ReadOnly);
    const QDeadlineTimer deadline(limit);
    while (process->state() != QProcess::NotRunning) {
        const auto left = std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime()));
        const auto changed = co_await qCoro(process, &QProcess::stateChanged, left);
        if (!changed && process->state() != QProcess::NotRunning)
            co_return true;
    }
    if (process->error() == QProcess::FailedToStart) {
        process->deleteLater();
        co_return false;
    }
    co_return process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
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
    co_return co_await m_openFolder(QUrl::fromLocalFile(info.absolutePath()));
}
