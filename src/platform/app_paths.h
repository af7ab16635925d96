#pragma once

#include <QString>
#include <functional>

// The folders the application keeps its data in. Everything lies under the
// application-support folder, which follows XDG_DATA_HOME and test mode, so
// that a test or a second instance can be pointed at an empty folder.
namespace AppPaths {

// Receives the console line that tells of a fallback.
using Note = std::function<void(const QString &line)>;

// The application-support folder, created on first use with mode 0700; one
// that was there already is made 0700 at its first use in a run, with the
// folders directly in it. When it cannot be had (no location, or no writable
// folder can be made there), the application's folder in the documents
// folder instead (the same holds for it), and `note` is given the line that
// says so with the reason.
QString dataDir(const Note &note = {});
// A folder below dataDir(), created with mode 0700.
QString subDir(const QString &name);
// Creates path (and parents) with mode 0700 for the folders it makes.
bool makePrivateDir(const QString &path);

} // namespace AppPaths
