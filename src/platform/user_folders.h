#pragma once

#include <QStandardPaths>
#include <QString>

// The user's own folders (downloads, documents, pictures, videos) as the
// desktop names them: the XDG user folders, which follow HOME and the user's
// user-dirs.dirs. Without HOME the home comes from the user database, never "/".
namespace UserFolders {

// Whether the process environment has a non-empty HOME.
bool hasHome();
// HOME, or without it the home of the user database's entry for this user.
QString home();
// The writable location of a user folder; a location Qt built on the missing
// HOME ("//Documents") is moved onto home().
QString location(QStandardPaths::StandardLocation which);

} // namespace UserFolders
