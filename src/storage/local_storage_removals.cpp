// The removals of messages from a stored conversation: at once, gathered
// and written off the user-interface thread, and the ids that merges leave
// out, those kept as deleted on this device among them.
#include <QCoro/QCoroFuture>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

#include "platform/atomic_file.h"
#include "platform/preferences_store.h"
#include "storage/local_storage_parts.h"
#include "storage/local_storage_service.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/time_scale.h"

using namespace std::chrono_literals;
using namespace LocalStorageParts;

namespace {

// What a removal's worker did with the conversation's file.
struct Rewrite {
    enum class Outcome {
        unreadable, // missing or not a list: the user-interface thread's load deals with it
        unchanged,  // it held none of the ids
        superseded, // a save came to the file first
        written,
        failed,
    };
    Outcome outcome = Outcome::unreadable;
    QList<QJsonObject> list;
    QByteArray json;
    QString error;
};

// Off the user-interface thread: the file without the records of these ids,
// put in place unless a save of the conversation came first. Only the rename
// waits for the lock, so a save meanwhile waits no longer than that.
Rewrite rewriteWithout(const QString &path, const QSet<QString> &ids, QMutex &lock, const std::atomic<bool> &superseded)
{
    Rewrite out;
    const QByteArray stamp = fileStamp(path);
    QFile file(path);
    if (stamp.isEmpty() || !file.open(QIODevice::ReadOnly))
        return out;
    const QByteArray data = file.readAll();
    file.close();
    try {
        out.list = decodeList(data);
    } catch (const AppError &) {
        return out;
    }
    if (removeIds(out.list, ids) == 0) {
        out.outcome = Rewrite::Outcome::unchanged;
        return out;
    }
    out.json = encodeList(out.list);
    AtomicFile writer(path);
    bool ok = writer.open() && writer.write(out.json);
    if (ok) {
        const QMutexLocker locked(&lock);
        if (superseded.load() || fileStamp(path) != stamp) {
            writer.cancel();
            out.outcome = Rewrite::Outcome::superseded;
            return out;
        }
        ok = writer.commit();
    }
    out.outcome = ok ? Rewrite::Outcome::written : Rewrite::Outcome::failed;
    out.error = writer.errorString();
    return out;
}

} // namespace

void LocalStorageService::removeChatMessages(const QString &conversationId, const QStringList &ids,
                                            const QString &origin)
{
    noteRemovedMessages(conversationId, ids);
    QList<QJsonObject> messages = loadChatMessages(conversationId);
    if (removeIds(messages, QSet<QString>(ids.cbegin(), ids.cend())) > 0)
        saveChatMessages(conversationId, messages, origin);
    Q_EMIT chatMessagesRemoved(conversationId, ids, origin);
}

// ---- removals off the user-interface thread

void LocalStorageService::noteRemovedMessages(const QString &conversationId, const QStringList &ids)
{
    if (!ids.isEmpty())
        m_removedIds[conversationId].unite(QSet<QString>(ids.cbegin(), ids.cend()));
}

void LocalStorageService::noteRemovedOnThisDevice(const QString &conversationId, const QStringList &ids)
{
    if (ids.isEmpty())
        return;
    KeptRemovals &kept = keptRemovals(conversationId);
    noteRemovedMessages(conversationId, ids);
    for (const QString &id : ids) {
        kept.ids.removeOne(id);
        kept.ids.append(id);
    }
    // Those that fall off stay left out for the rest of this run.
    if (kept.ids.size() > kKeptRemovals)
        kept.ids.remove(0, kept.ids.size() - kKeptRemovals);
    const QString failed = QStringLiteral("保存已删除消息ID失败: ");
    if (!kept.writable) {
        Console::print(failed + AppError(QStringLiteral("原有记录无法读取，不予覆盖: ") + conversationId).text());
        return;
    }
    try {
        ensureFolder(chatKind().folder);
        const QByteArray json = QJsonDocument(QJsonArray::fromStringList(kept.ids)).toJson(QJsonDocument::Compact);
        const AtomicFile::Outcome written = AtomicFile::writeWhole(chatKind().keptIn(m_root, conversationId), json);
        if (!written.ok())
            throw AppError(written.error);
    } catch (const AppError &e) {
        Console::print(failed + e.text());
    }
}

LocalStorageService::KeptRemovals &LocalStorageService::keptRemovals(const QString &conversationId)
{
    if (const auto it = m_kept.find(conversationId); it != m_kept.end())
        return *it;
    KeptRemovals kept;
    // Until the file is known to hold nothing that a write would lose.
    kept.writable = false;
    try {
        checkStorableName(conversationId);
        const QString path = chatKind().keptIn(m_root, conversationId);
        QFile file(path);
        if (!file.exists()) {
            kept.writable = true;
        } else {
            if (!file.open(QIODevice::ReadOnly))
                throw AppError(file.errorString());
            const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
            file.close();
            const QJsonArray array = doc.array();
            const bool whole = doc.isArray() && std::all_of(array.begin(), array.end(), [](const QJsonValue &v) {
                return v.isString();
            });
            if (!whole) {
                // Counts as empty; what it held stays beside it rather than
                // under the next write.
                const QString aside = moveAside(path);
                kept.writable = !aside.isEmpty();
                throw AppError(aside.isEmpty() ? QStringLiteral("内容无法读取，原文件无法移开")
                                               : QStringLiteral("内容无法读取，原文件已移至: ") + aside);
            }
            for (const QJsonValue &v : array)
                kept.ids.append(v.toString());
            kept.writable = true;
        }
    } catch (const AppError &e) {
        Console::print(QStringLiteral("加载已删除消息ID失败: ") + e.text());
    }
    if (!kept.ids.isEmpty())
        m_removedIds[conversationId].unite(QSet<QString>(kept.ids.cbegin(), kept.ids.cend()));
    return *m_kept.insert(conversationId, std::move(kept));
}

bool LocalStorageService::messageRemoved(const QString &conversationId, const QString &id)
{
    keptRemovals(conversationId);
    const auto it = m_removedIds.constFind(conversationId);
    return it != m_removedIds.cend() && it->contains(id);
}

QSet<QString> LocalStorageService::removedMessageIds(const QString &conversationId)
{
    keptRemovals(conversationId);
    return m_removedIds.value(conversationId);
}

void LocalStorageService::leaveOutRemoved(const QString &conversationId, QList<QJsonObject> &list) const
{
    const auto it = m_removals.constFind(conversationId);
    if (it != m_removals.cend() && !(*it)->ids.isEmpty())
        removeIds(list, (*it)->ids);
}

void LocalStorageService::removeChatMessagesSoon(const QString &conversationId, const QStringList &ids,
                                                const QString &origin)
{
    if (ids.isEmpty())
        return;
    try {
        checkStorableName(conversationId);
    } catch (const AppError &e) {
        Console::print(chatKind().saveFailed + e.text());
        return;
    }
    noteRemovedMessages(conversationId, ids);
    std::shared_ptr<Removal> &removal = m_removals[conversationId];
    if (!removal) {
        removal = std::make_shared<Removal>();
        removal->origin = origin;
    }
    removal->ids.unite(QSet<QString>(ids.cbegin(), ids.cend()));
    ++m_removalChanges;
    // A try under way, or a retry waiting for space, takes the new ids with the next one.
    if (!removal->running && !(removal->timer && removal->timer->isActive()))
        scheduleRemoval(conversationId, kRemovalGathering);
}

void LocalStorageService::scheduleRemoval(const QString &conversationId, std::chrono::milliseconds delay)
{
    Removal &removal = *m_removals.value(conversationId);
    if (!removal.timer)
        removal.timer = TimeScale::makeTimer(delay, this, [this, conversationId] { runRemoval(conversationId); });
    removal.timer->start(TimeScale::scaledMs(delay.count()));
}

QCoro::Task<> LocalStorageService::runRemoval(QString conversationId)
{
    const std::shared_ptr<Removal> removal = m_removals.value(conversationId);
    if (!removal || removal->running)
        co_return;
    removal->running = true;
    const QSet<QString> ids = removal->ids;
    const QString origin = removal->origin;
    const QString path = chatKind().fileIn(m_root, conversationId);
    const quint64 savesBefore = m_chatSaves.value(conversationId);
    const auto superseded = std::make_shared<std::atomic<bool>>(false);
    removal->superseded = superseded;
    const std::shared_ptr<QMutex> lock = m_listWrite;
    QPointer<LocalStorageService> self(this);
    QFuture<Rewrite> work =
        QtConcurrent::run([path, ids, lock, superseded] { return rewriteWithout(path, ids, *lock, *superseded); });
    const Rewrite done = co_await work;
    if (!self)
        co_return;
    removal->running = false;
    removal->superseded.reset();
    // flushRemovals took these out meanwhile.
    if (m_removals.value(conversationId) != removal)
        co_return;
    switch (done.outcome) {
    case Rewrite::Outcome::unreadable:
        removalDone(conversationId, ids, removeHere(conversationId, origin));
        break;
    case Rewrite::Outcome::unchanged:
        removalDone(conversationId, ids, true);
        break;
    case Rewrite::Outcome::superseded:
        // That save left the ids out; the next read tells whether it was stored.
        scheduleRemoval(conversationId, 0ms);
        break;
    case Rewrite::Outcome::written:
        Console::print(chatKind().saved + path);
        // A save since then wrote a newer backup and announced a newer list.
        if (m_chatSaves.value(conversationId) == savesBefore) {
            if (!m_prefs.setString(chatKind().backupPrefix + conversationId, QString::fromUtf8(done.json)))
                Console::print(QStringLiteral("备份保存也失败: ") + AppError(QStringLiteral("无法写入偏好设置")).text());
            Q_EMIT conversationSaved(conversationId, done.list, origin);
        }
        removalDone(conversationId, ids, true);
        break;
    case Rewrite::Outcome::failed:
        Console::print(chatKind().saveFailed + AppError(done.error).text());
        removalDone(conversationId, ids, false);
        break;
    }
}

bool LocalStorageService::removeHere(const QString &conversationId, const QString &origin)
{
    const std::shared_ptr<Removal> removal = m_removals.value(conversationId);
    if (!removal)
        return true;
    // As it is stored: a load that fails gives nothing, and nothing is written then.
    QList<QJsonObject> list = loadList(chatKind(), conversationId);
    if (removeIds(list, removal->ids) == 0)
        return true;
    return saveList(chatKind(), conversationId, list, origin);
}

void LocalStorageService::removalDone(const QString &conversationId, const QSet<QString> &ids, bool stored)
{
    const std::shared_ptr<Removal> removal = m_removals.value(conversationId);
    if (!removal)
        return;
    QStringList unannounced;
    for (const QString &id : ids) {
        if (!removal->announced.contains(id))
            unannounced.append(id);
    }
    std::sort(unannounced.begin(), unannounced.end());
    if (stored) {
        removal->ids.subtract(ids);
        removal->announced.subtract(ids);
    } else {
        removal->announced.unite(ids);
    }
    ++m_removalChanges;
    if (removal->ids.isEmpty()) {
        if (removal->timer)
            removal->timer->deleteLater();
        m_removals.remove(conversationId);
    } else if (!stored) {
        Console::print(QStringLiteral("⚠️ 聊天消息未能保存到磁盘，将在下次保存时写入: ") + conversationId);
        scheduleRemoval(conversationId, kRemovalRetry);
    } else {
        // Those that came while this try was under way.
        scheduleRemoval(conversationId, kRemovalGathering);
    }
    if (!unannounced.isEmpty())
        Q_EMIT chatMessagesRemoved(conversationId, unannounced, removal->origin);
}

void LocalStorageService::flushRemovals()
{
    const QStringList conversations = m_removals.keys();
    for (const QString &conversationId : conversations) {
        const std::shared_ptr<Removal> removal = m_removals.value(conversationId);
        if (!removal)
            continue;
        if (removal->superseded)
            removal->superseded->store(true);
        const QSet<QString> ids = removal->ids;
        removalDone(conversationId, ids, removeHere(conversationId, removal->origin));
    }
}
