#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <functional>

// Shows a file in the file manager, selected in its folder.
class FileRevealer
{
public:
    virtual ~FileRevealer() = default;
    // True when the file manager showed the file or at least its folder.
    virtual QCoro::Task<bool> reveal(QString path) = 0;

    // The process's revealer, the system's. Start-up hands it on; not owned.
    static FileRevealer &instance();
};

// org.freedesktop.FileManager1.ShowItems on the session bus; without an
// answer from that service, the containing folder opened with its default
// application.
class SystemFileRevealer : public FileRevealer
{
public:
    // True when the folder opened.
    using FolderOpener = std::function<QCoro::Task<bool>(QUrl folder)>;

    // Null opener: xdg-open, through runOpener.
    explicit SystemFileRevealer(QDBusConnection bus = QDBusConnection::sessionBus(), FolderOpener openFolder = {});
    QCoro::Task<bool> reveal(QString path) override;

private:
    QDBusConnection m_bus;
    FolderOpener m_openFolder;
};
