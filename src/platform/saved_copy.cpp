/*
 * Builds a target path from a cleaned and shortened name, checks that it lies directly in the
 * folder, and leaves the copying to AtomicFile with replacement off. A failure returns early with
 * its text in error and an empty path. The async form runs the same function on a pool thread.
 */
#include "platform/saved_copy.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include "platform/atomic_file.h"
#include "platform/file_names.h"

namespace SavedCopy {

namespace {

// NAME_MAX less the time suffix a clash adds ("_" and 13 digits of ms).
constexpr qsizetype kMaxNameBytes = 255 - 14;

} // namespace

Outcome copyInto(const QString &source, const QString &folder, const QString &name, const QString &fallback,
                 bool alwaysSuffix)
{
    Outcome out;
    if (folder.isEmpty()) {
        out.error = QStringLiteral("no target folder");
        return out;
    }
    const QString dir = QDir::cleanPath(QDir(folder).absolutePath());
    if (!QDir().mkpath(dir)) {
        out.error = QStringLiteral("cannot create folder ") + dir;
        return out;
    }
    QString bare = FileNames::shortened(FileNames::bareName(name, fallback), kMaxNameBytes);
    // This check only picks the name; a file that appears between it and the copy is left to
    // Replace::never.
    if (alwaysSuffix || QFileInfo::exists(dir + QLatin1Char('/') + bare))
        bare = FileNames::withTimeSuffix(bare, QDateTime::currentMSecsSinceEpoch());
    const QString target = QDir::cleanPath(dir + QLatin1Char('/') + bare);
    // Cleaning folds dot segments: "../x" in "/d/in" becomes "/d/x", whose parent "/d" differs
    // from dir, so it is refused. dir was cleaned the same way, which lets plain text comparison
    // work.
    if (QFileInfo(target).absolutePath() != dir) {
        out.error = QStringLiteral("name leaves the folder: ") + bare;
        return out;
    }
    const AtomicFile::Outcome copied = AtomicFile::copy(source, target, AtomicFile::Replace::never);
    if (!copied.ok()) {
        out.error = copied.error;
        return out;
    }
    out.path = target;
    return out;
}

QCoro::Task<Outcome> copyIntoAsync(QString source, QString folder, QString name, QString fallback, bool alwaysSuffix)
{
    QFuture<Outcome> work = QtConcurrent::run(
        [source, folder, name, fallback, alwaysSuffix] { return copyInto(source, folder, name, fallback, alwaysSuffix); });
    co_return co_await work;
}

} // namespace SavedCopy
