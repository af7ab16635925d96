#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// A copy of a file kept for the user in one of their folders (downloads,
// pictures, videos) under a name that came from outside.
namespace SavedCopy {

struct Outcome
{
    QString path;  // the copy, when made
    QString error; // empty on success
    bool ok() const { return error.isEmpty(); }
};

// Copies source into folder (made with its parents when missing) under the
// bare form of name (fallback when nothing usable is left), shortened to fit
// the file system with room for a time suffix. When a file of that name is
// there already, or always with alwaysSuffix, the name carries the current
// time in ms (FileNames::withTimeSuffix). Nothing is written outside folder
// and no file is overwritten. Blocking.
Outcome copyInto(const QString &source, const QString &folder, const QString &name, const QString &fallback,
                 bool alwaysSuffix);

// The same, off the user-interface thread.
QCoro::Task<Outcome> copyIntoAsync(QString source, QString folder, QString name, QString fallback,
                                   bool alwaysSuffix);

} // namespace SavedCopy
