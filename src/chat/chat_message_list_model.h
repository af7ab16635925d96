#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <utility>
#include <vector>

// Finds a message's row by its id without a scan: filled lazily, and after a
// change only from the first changed row on, so appending to a long list
// costs what is appended.
class MessageIdIndex
{
public:
    // Rows from `row` on may have moved.
    void invalidateFrom(qsizetype row);
    void clear();
    // Rows already known for the whole list (the first row of each id), so the
    // first look-up after a load need not visit every record again.
    void seed(QHash<QString, qsizetype> rows, qsizetype listSize);
    // The row of the record with this id, or -1.
    qsizetype find(const QList<QJsonObject> &list, const QString &id) const;

    // The id of a record in text form; empty when it has none.
    static QString idOf(const QJsonObject &record);

private:
    mutable QHash<QString, qsizetype> m_rows;
    mutable qsizetype m_upTo = 0;
};

// A set of message ids that may stand on a row index's keys (each id of a
// list once): asked there as they are, and copied into a set of their own
// only when the set is changed, so a load does not build both.
class MessageIdSet
{
public:
    MessageIdSet() = default;
    MessageIdSet(QSet<QString> ids) : m_ids(std::move(ids)) {}
    static MessageIdSet keysOf(QHash<QString, qsizetype> rows);

    QSet<QString> values() const;
    bool contains(const QString &id) const { return m_keyed ? m_rows.contains(id) : m_ids.contains(id); }
    bool isEmpty() const { return size() == 0; }
    qsizetype size() const { return m_keyed ? m_rows.size() : m_ids.size(); }
    void insert(const QString &id) { edit().insert(id); }
    bool remove(const QString &id) { return edit().remove(id); }
    void unite(const QSet<QString> &other) { edit().unite(other); }
    void clear() { *this = MessageIdSet(); }
    bool operator==(const QSet<QString> &other) const;

private:
    QSet<QString> &edit();
    bool m_keyed = false;
    QHash<QString, qsizetype> m_rows;
    QSet<QString> m_ids;
};

// What a row's height estimate reads of its message. Read while the record
// is being visited anyway: on a long list each visit of a record costs more
// than what is read in it.
struct MessageShape
{
    int textLength = 0;
    int lineBreaks = 0;
    // The height of its file area's card or preview; 0 without a file.
    int fileAreaHeight = 0;
    bool hasFile() const { return fileAreaHeight > 0; }

    static MessageShape of(const QJsonObject &message);
    // The same, with its fileType value already read.
    static MessageShape of(const QJsonObject &message, const QJsonValue &fileType);
    // 150 for the types with a preview, 80 for any other.
    static int fileAreaHeightOf(const QString &fileType);
};

// The rows the message list shows, over a list the chat state owns. The
// state tells the model of every change (rows inserted, removed, changed),
// so the view follows row by row; a reset happens only when the whole list is
// replaced.
class ChatMessageListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { MessageRole = Qt::UserRole + 1, IdRole, KeyRole };

    explicit ChatMessageListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QJsonObject &messageAt(int row) const;
    // The row's id as text, or "msg_" + the row for a message without one.
    QString keyAt(int row) const;
    int rowOfId(const QString &id) const;
    // By a key of keyAt's form; -1 when no row has it.
    int rowOfKey(const QString &key) const;

    // ---- for the list's owner, around its own change of the source list
    // `shapes`, when given, holds every row's shape in order.
    void beginReplace(const QList<QJsonObject> *rows, std::vector<MessageShape> shapes = {});
    void endReplace();
    void beginInsert(int first, int last);
    void endInsert();
    void beginRemove(int first, int last);
    void endRemove();
    void rowChanged(int row, bool idChanged);

    // The shapes given with the replacement now being announced, or with
    // shapesRefined; empty once taken or when none were given.
    std::vector<MessageShape> takeShapes() { return std::exchange(m_shapes, {}); }
    // Rows before `upTo` are not ready to be read: the first read of one
    // calls `settle`, which makes them so. Cleared by the next replacement.
    void setUnsettledRows(int upTo, std::function<void()> settle);
    // Every row's shape, better than those given with the replacement.
    void refineShapes(std::vector<MessageShape> shapes);

Q_SIGNALS:
    // takeShapes has the rows' refined shapes.
    void shapesRefined();

private:
    static const QList<QJsonObject> &empty();
    const QList<QJsonObject> *m_rows;
    MessageIdIndex m_index;
    std::vector<MessageShape> m_shapes;
    int m_pendingFirst = 0;
    mutable int m_unsettled = 0;
    mutable std::function<void()> m_settle;
};
