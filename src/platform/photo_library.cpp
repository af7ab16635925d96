/*
 * Saves a picture or video by choosing the user's folder for its kind and awaiting SavedCopy,
 * which does the copying.
 */
#include "platform/photo_library.h"

#include "platform/saved_copy.h"
#include "platform/user_folders.h"

QString FolderPhotoLibrary::folderFor(Kind kind)
{
    const QString base = UserFolders::location(kind == Kind::video ? QStandardPaths::MoviesLocation
                                                                   : QStandardPaths::PicturesLocation);
    // An unknown base stays empty: appending to it would give "/Parvela", at the filesystem root.
    return base.isEmpty() ? QString() : base + QStringLiteral("/Parvela");
}

QCoro::Task<PhotoLibrary::Result> FolderPhotoLibrary::save(QString path, QString name, Kind kind)
{
    const QString folder = folderFor(kind);
    const SavedCopy::Outcome copy =
        co_await SavedCopy::copyIntoAsync(path, folder, name, QStringLiteral("unknown_file"), false);
    // ok() looks at the error alone, so the copy's error text decides success.
    co_return Result{copy.path, copy.error};
}
