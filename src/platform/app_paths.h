#pragma once

#include <QString>

// The folders the application keeps its data in. Everything lies under the
// application-support folder, which follows XDG_DATA_HOME.
namespace AppPaths {

// Created on first use with mode 0700.
QString dataDir();
// A folder below dataDir(), created with mode 0700.
QString subDir(const QString &name);
// Creates path (and parents) with mode 0700 for the folders it makes.
bool makePrivateDir(const QString &path);

} // namespace AppPaths
