/*
 * Presents the chat's messages to the view as rows over a list that it points to but does not own,
 * and finds rows by message id. The owner wraps each change of its list in the matching begin and
 * end calls, which also mark the id index as out of date from the first touched row. A look-up
 * then re-reads records from that row on, and checks an entry against the list before returning
 * it. Shapes for the height estimate and a one-time settle callback travel beside the rows, and a
 * replacement resets both.
 */
#include "chat/chat_message_list_model.h"

#include <algorithm>

#include "models/chat_message.h"
#include "models/record_fields.h"

// Lowers the indexed part and never raises it: with 5 rows indexed, row 2 gives 2 and row 8 leaves
// 5. Old entries stay in the hash, which is why find has to verify them.
void MessageIdIndex::invalidateFrom(qsizetype row)
{
    m_upTo = std::min(m_upTo, std::max<qsizetype>(row, 0));
}

void MessageIdIndex::clear()
{
    m_rows.clear();
    m_upTo = 0;
}

void MessageIdIndex::seed(QHash<QString, qsizetype> rows, qsizetype listSize)
{
    m_rows = std::move(rows);
    m_upTo = listSize;
}

QString MessageIdIndex::idOf(const QJsonObject &record)
{
    return RecordField::idOf(record).value_or(QString());
}

qsizetype MessageIdIndex::find(const QList<QJsonObject> &list, const QString &id) const
{
    if (id.isEmpty())
        return -1;
    const auto verified = [&](qsizetype row) { return row >= 0 && row < list.size() && idOf(list.at(row)) == id; };
    if (const auto it = m_rows.constFind(id); it != m_rows.constEnd() && verified(*it))
        return *it;
    // The list may have shrunk since the last look-up. Once all of it is indexed, a miss is final
    // and costs no scan.
    m_upTo = std::min(m_upTo, list.size());
    if (m_upTo == list.size())
        return -1;
    for (qsizetype row = m_upTo; row < list.size(); ++row) {
        const QString key = idOf(list.at(row));
        if (key.isEmpty())
            continue;
        // The first of repeated ids keeps the entry.
        const auto existing = m_rows.constFind(key);
        // With ids a, b, a the entry for a stays at row 0 when row 2 is read. An entry that points
        // at this row or later, or at a record that now has another id, is replaced.
        if (existing == m_rows.constEnd() || !(*existing < row && idOf(list.at(*existing)) == key))
            m_rows.insert(key, row);
    }
    m_upTo = list.size();
    const auto it = m_rows.constFind(id);
    // Verified once more, as the hash can still hold an id that has left the list.
    return it != m_rows.constEnd() && verified(*it) ? *it : -1;
}

MessageIdSet MessageIdSet::keysOf(QHash<QString, qsizetype> rows)
{
    MessageIdSet set;
    set.m_keyed = true;
    set.m_rows = std::move(rows);
    return set;
}

QSet<QString> MessageIdSet::values() const
{
    if (!m_keyed)
        return m_ids;
    QSet<QString> ids;
    ids.reserve(m_rows.size());
    for (auto it = m_rows.keyBegin(); it != m_rows.keyEnd(); ++it)
        ids.insert(*it);
    return ids;
}

bool MessageIdSet::operator==(const QSet<QString> &other) const
{
    if (!m_keyed)
        return m_ids == other;
    // With equal sizes, finding every id of the other set here means that neither side has one
    // extra.
    return m_rows.size() == other.size()
        && std::all_of(other.begin(), other.end(), [this](const QString &id) { return m_rows.contains(id); });
}

QSet<QString> &MessageIdSet::edit()
{
    // The first change copies the keys into m_ids and drops the row map; later changes work on
    // m_ids directly.
    if (m_keyed) {
        m_ids = values();
        m_rows = {};
        m_keyed = false;
    }
    return m_ids;
}

MessageShape MessageShape::of(const QJsonObject &message)
{
    return of(message, message.value(MessageKey::fileType));
}

MessageShape MessageShape::of(const QJsonObject &message, const QJsonValue &fileType)
{
    MessageShape shape;
    // For "ab\ncd" the length is 5, the break included, and the number of breaks is 1.
    const QString text = message.value(MessageKey::text).toString();
    shape.textLength = int(text.size());
    shape.lineBreaks = int(text.count(QLatin1Char('\n')));
    if (!fileType.isUndefined())
        shape.fileAreaHeight = fileAreaHeightOf(fileType.toString());
    return shape;
}

int MessageShape::fileAreaHeightOf(const QString &fileType)
{
    return fileType == QLatin1String("image") || fileType == QLatin1String("video")
            || fileType == QLatin1String("document")
        ? 150
        : 80;
}

ChatMessageListModel::ChatMessageListModel(QObject *parent) : QAbstractListModel(parent), m_rows(&empty()) {}

const QList<QJsonObject> &ChatMessageListModel::empty()
{
    static const QList<QJsonObject> none;
    return none;
}

int ChatMessageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows->size());
}

QVariant ChatMessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows->size())
        return {};
    const QJsonObject &m = messageAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return m.value(MessageKey::text).toString();
    case MessageRole:
        return QVariant::fromValue(m);
    case IdRole:
        return MessageIdIndex::idOf(m);
    case KeyRole:
        return keyAt(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> ChatMessageListModel::roleNames() const
{
    return {{Qt::DisplayRole, "text"}, {MessageRole, "message"}, {IdRole, "id"}, {KeyRole, "key"}};
}

const QJsonObject &ChatMessageListModel::messageAt(int row) const
{
    static const QJsonObject none;
    if (row < m_unsettled && row >= 0) {
        // Both members are reset before the call, so a settle that itself reads rows through
        // messageAt does not start again.
        m_unsettled = 0;
        if (const auto settle = std::exchange(m_settle, {}))
            settle();
    }
    return row >= 0 && row < m_rows->size() ? m_rows->at(row) : none;
}

void ChatMessageListModel::setUnsettledRows(int upTo, std::function<void()> settle)
{
    m_unsettled = settle ? upTo : 0;
    m_settle = std::move(settle);
}

void ChatMessageListModel::refineShapes(std::vector<MessageShape> shapes)
{
    // Shapes match rows by position alone, so a set of another size cannot be used and is dropped.
    if (shapes.size() != size_t(m_rows->size()))
        return;
    m_shapes = std::move(shapes);
    Q_EMIT shapesRefined();
}

QString ChatMessageListModel::keyAt(int row) const
{
    // An id is read as it was stored: settling does not change it.
    const QString id = row >= 0 && row < m_rows->size() ? MessageIdIndex::idOf(m_rows->at(row)) : QString();
    return id.isEmpty() ? QStringLiteral("msg_") + QString::number(row) : id;
}

int ChatMessageListModel::rowOfId(const QString &id) const
{
    return int(m_index.find(*m_rows, id));
}

int ChatMessageListModel::rowOfKey(const QString &key) const
{
    // For "msg_3", row 3 is the answer only while its message has no id. Otherwise the key is
    // looked up as a real id, since an id may itself begin with "msg_".
    if (key.startsWith(QLatin1String("msg_"))) {
        bool ok = false;
        const int row = key.mid(4).toInt(&ok);
        if (ok && row >= 0 && row < m_rows->size() && MessageIdIndex::idOf(m_rows->at(row)).isEmpty())
            return row;
    }
    return rowOfId(key);
}

void ChatMessageListModel::beginReplace(const QList<QJsonObject> *rows, std::vector<MessageShape> shapes)
{
    beginResetModel();
    setUnsettledRows(0, {});
    m_rows = rows ? rows : &empty();
    m_shapes = shapes.size() == size_t(m_rows->size()) ? std::move(shapes) : std::vector<MessageShape>();
}

void ChatMessageListModel::endReplace()
{
    // Cleared before the reset is announced, so a slot that looks up a row does not meet the old
    // list's index. The shapes go afterwards: slots of the reset signal can still take them.
    m_index.clear();
    endResetModel();
    m_shapes.clear();
}

void ChatMessageListModel::beginInsert(int first, int last)
{
    m_pendingFirst = first;
    beginInsertRows(QModelIndex(), first, last);
}

void ChatMessageListModel::endInsert()
{
    // Before endInsertRows, whose signal may lead straight to a look-up by id.
    m_index.invalidateFrom(m_pendingFirst);
    endInsertRows();
}

void ChatMessageListModel::beginRemove(int first, int last)
{
    m_pendingFirst = first;
    beginRemoveRows(QModelIndex(), first, last);
}

void ChatMessageListModel::endRemove()
{
    m_index.invalidateFrom(m_pendingFirst);
    endRemoveRows();
}

void ChatMessageListModel::rowChanged(int row, bool idChanged)
{
    if (idChanged)
        m_index.invalidateFrom(row);
    const QModelIndex at = index(row);
    Q_EMIT dataChanged(at, at);
}
