#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include "models/chat_message.h"
#include "models/conversation_id.h"
#include "platform/preferences_store.h"

namespace {

QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

QList<QJsonObject> withTimestamps(const QStringList &times)
{
    QList<QJsonObject> list;
    for (int i = 0; i < times.size(); ++i)
        list.append(QJsonObject{{QStringLiteral("id"), QString::number(i)}, {QStringLiteral("timestamp"), times.at(i)}});
    return list;
}

QStringList idsOf(const QList<QJsonObject> &list)
{
    QStringList ids;
    for (const QJsonObject &m : list)
        ids.append(m.value(QLatin1String("id")).toString());
    return ids;
}

} // namespace

class TestChatMessage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The tests run in a zone away from UTC, so that a zone-less server
        // time read as local time shows.
        QCOMPARE(qgetenv("TZ"), QByteArray("Asia/Shanghai"));
    }

    void conversion_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("myId"); // "" = unknown
        QTest::addColumn<bool>("memory");
        QTest::addColumn<QByteArray>("expected"); // keys that must hold these values
        QTest::addColumn<QStringList>("absent");

        const QStringList noFile = {QStringLiteral("fileType"), QStringLiteral("fileName"), QStringLiteral("fileUrl")};
        QTest::newRow("zone-less createdAt is UTC, sent by me")
            << QByteArray(R"({"id":"m1","content":"hi","createdAt":"2024-03-01T08:00:00","sourceDeviceId":"dev-a","type":"group","senderId":"dev-a"})")
            << "dev-a" << false
            << QByteArray(R"({"id":"m1","text":"hi","timestamp":"2024-03-01T08:00:00.000Z","isMe":true,"status":"sent","sourceDeviceId":"dev-a"})")
            << (noFile + QStringList{QStringLiteral("type"), QStringLiteral("senderId"), QStringLiteral("isMemory")});
        QTest::newRow("offset east, micro-seconds")
            << QByteArray(R"({"id":"m2","content":"x","createdAt":"2024-03-01T16:00:00.123456+08:00","sourceDeviceId":"dev-b"})")
            << "dev-a" << false << QByteArray(R"({"timestamp":"2024-03-01T08:00:00.123Z","isMe":false})") << noFile;
        QTest::newRow("offset west")
            << QByteArray(R"({"id":"m3","createdAt":"2024-03-01T03:00:00-05:00"})") << "dev-a" << false
            << QByteArray(R"({"timestamp":"2024-03-01T08:00:00.000Z","text":"","isMe":false})") << QStringList{QStringLiteral("sourceDeviceId")};
        QTest::newRow("timestamp when no createdAt, text when no content")
            << QByteArray(R"({"id":"m4","text":"from text","timestamp":"2024-03-01T08:00:00Z","status":"read"})") << "" << false
            << QByteArray(R"({"timestamp":"2024-03-01T08:00:00.000Z","text":"from text","status":"read"})") << noFile;
        QTest::newRow("unknown own id: never isMe")
            << QByteArray(R"({"id":"m5","content":"a","createdAt":"2024-03-01T08:00:00Z","sourceDeviceId":"dev-a"})") << "" << false
            << QByteArray(R"({"isMe":false,"sourceDeviceId":"dev-a"})") << noFile;
        QTest::newRow("numeric ids become text without .0")
            << QByteArray(R"({"id":42,"content":"n","createdAt":"2024-03-01T08:00:00Z","sourceDeviceId":7,"groupId":12,"targetDeviceId":8})")
            << "7" << false << QByteArray(R"({"id":"42","sourceDeviceId":"7","groupId":"12","targetDeviceId":"8","isMe":true})") << noFile;
        QTest::newRow("file url without name is other")
            << QByteArray(R"({"id":"f1","content":"","fileUrl":"/api/files/1","fileSize":2048,"createdAt":"2024-03-01T08:00:00Z"})") << "" << false
            << QByteArray(R"({"fileType":"other","fileUrl":"/api/files/1","fileSize":2048})") << QStringList{QStringLiteral("fileName")};
        QTest::newRow("capital PDF is a document")
            << QByteArray(R"({"id":"f2","fileName":"X.PDF","fileUrl":"/api/files/2"})") << "" << false
            << QByteArray(R"({"fileType":"document","fileName":"X.PDF"})") << QStringList();
        QTest::newRow("last extension decides: a.tar.gz")
            << QByteArray(R"({"id":"f3","fileName":"a.tar.gz"})") << "" << false << QByteArray(R"({"fileType":"other"})") << QStringList();
        QTest::newRow("memory entry keeps its time and order")
            << QByteArray(R"({"id":"k1","content":"pin","createdAt":"2024-03-01T08:00:00Z","isMemory":true,"convertedToMemoryAt":"2024-03-02T09:00:00.000","memoryOrder":3})")
            << "" << true
            << QByteArray(R"({"isMemory":true,"isConvertedToMemory":true,"convertedToMemoryAt":"2024-03-02T09:00:00.000","memoryOrder":3,"content":"pin","createdAt":"2024-03-01T08:00:00Z","serverId":"k1"})")
            << noFile;
        QTest::newRow("memory entry: numeric id is the server id, no content when null")
            << QByteArray(R"({"id":77,"content":null,"text":"t","createdAt":"2024-03-01T08:00:00Z"})") << "" << true
            << QByteArray(R"({"id":"77","serverId":"77","text":"t"})") << (noFile + QStringList{QStringLiteral("content")});
        QTest::newRow("a message that is no memory entry keeps none of the memory list's keys")
            << QByteArray(R"({"id":"k2","content":"c","createdAt":"2024-03-01T08:00:00Z"})") << "" << false
            << QByteArray(R"({"text":"c"})")
            << (noFile + QStringList{QStringLiteral("content"), QStringLiteral("createdAt"), QStringLiteral("serverId")});
    }

    void conversion()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, myId);
        QFETCH(bool, memory);
        QFETCH(QByteArray, expected);
        QFETCH(QStringList, absent);

        const auto m = ChatMessage::fromServerRecord(QJsonDocument::fromJson(record).object(),
                                                     myId.isEmpty() ? std::nullopt : std::optional<QString>(myId), memory);
        QVERIFY(m);
        const QJsonObject want = QJsonDocument::fromJson(expected).object();
        QVERIFY(!want.isEmpty());
        for (auto it = want.begin(); it != want.end(); ++it)
            QVERIFY2(m->value(it.key()) == it.value(), qPrintable(it.key() + QStringLiteral(": ") + QString::fromUtf8(QJsonDocument(*m).toJson())));
        for (const QString &key : absent)
            QVERIFY2(!m->contains(key), qPrintable(key));
    }

    void conversionFillsInTheCurrentTime()
    {
        const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
        const auto unreadable = ChatMessage::fromServerRecord(obj(R"({"id":"a","createdAt":"yesterday"})"), std::nullopt);
        const auto missing = ChatMessage::fromServerRecord(obj(R"({"id":"b"})"), std::nullopt);
        const auto memory = ChatMessage::fromServerRecord(obj(R"({"id":"c","createdAt":"2024-03-01T08:00:00Z"})"), std::nullopt, true);
        const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);
        for (const auto &m : {unreadable, missing}) {
            const QString ts = m->value(QLatin1String("timestamp")).toString();
            QVERIFY2(ts.endsWith(QLatin1Char('Z')), qPrintable(ts));
            const QDateTime t = QDateTime::fromString(ts, Qt::ISODateWithMs);
            QVERIFY(t >= before && t <= after);
        }
        // Converted to memory now: a local time without zone.
        const QString at = memory->value(QLatin1String("convertedToMemoryAt")).toString();
        QVERIFY2(!at.endsWith(QLatin1Char('Z')) && !at.contains(QLatin1Char('+')), qPrintable(at));
        const QDateTime local = QDateTime::fromString(at, Qt::ISODateWithMs);
        QVERIFY(local >= before && local <= after);
        QVERIFY(!memory->contains(QLatin1String("memoryOrder")));
    }

    void recordsWithoutIdAreNotConverted()
    {
        QVERIFY(!ChatMessage::fromServerRecord(obj(R"({"content":"x"})"), std::nullopt));
        QVERIFY(!ChatMessage::fromServerRecord(obj(R"({"id":"","content":"x"})"), std::nullopt));
        QVERIFY(!ChatMessage::fromServerRecord(obj(R"({"id":null,"content":"x"})"), std::nullopt));
    }

    void fileTypeOf_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::newRow("none") << QString() << "other";
        QTest::newRow("no dot") << "README" << "other";
        QTest::newRow("trailing dot") << "photo." << "other";
        QTest::newRow("mixed case image") << "IMG.JpEg" << "image";
        QTest::newRow("video") << "clip.webm" << "video";
        QTest::newRow("audio") << "song.M4A" << "audio";
        QTest::newRow("office") << "plan.xlsx" << "document";
        QTest::newRow("extension only") << "jpg" << "image";
    }

    void fileTypeOf()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QCOMPARE(ChatMessage::fileTypeOf(name), type);
    }

    void serverDeviceIdFromPreferences_data()
    {
        QTest::addColumn<QString>("stored"); // "<none>" = key absent
        QTest::addColumn<QString>("id");     // "" = no id
        QTest::newRow("absent") << "<none>" << "";
        QTest::newRow("not json") << "{oops" << "";
        QTest::newRow("not an object") << "[\"dev\"]" << "";
        QTest::newRow("id not text") << R"({"id":5})" << "";
        QTest::newRow("text id") << R"({"id":"dev-a","name":"Mac"})" << "dev-a";
    }

    void serverDeviceIdFromPreferences()
    {
        QFETCH(QString, stored);
        QFETCH(QString, id);
        QTemporaryDir dir;
        PreferencesStore prefs(dir.filePath(QStringLiteral("p.json")));
        if (stored != QLatin1String("<none>"))
            prefs.setString(QStringLiteral("server_device_data"), stored);
        const auto got = ChatMessage::serverDeviceIdOf(prefs);
        QCOMPARE(got.value_or(QString()), id);
        QCOMPARE(got.has_value(), !id.isEmpty());
    }

    void conversationIds()
    {
        QCOMPARE(ConversationId::forGroup(QStringLiteral("g1")), QStringLiteral("group_g1"));
        QCOMPARE(ConversationId::forDevices(QStringLiteral("b-dev"), QStringLiteral("a-dev")), QStringLiteral("private_a-dev_b-dev"));
        QCOMPARE(ConversationId::forDevices(QStringLiteral("a-dev"), QStringLiteral("b-dev")), QStringLiteral("private_a-dev_b-dev"));
        // By character codes: capitals before small letters.
        QCOMPARE(ConversationId::forDevices(QStringLiteral("abc"), QStringLiteral("ABD")), QStringLiteral("private_ABD_abc"));

        QCOMPARE(ConversationId::ofServerRecord(obj(R"({"groupId":"g1","senderId":"a","recipientId":"b"})")), QStringLiteral("group_g1"));
        QCOMPARE(ConversationId::ofServerRecord(obj(R"({"type":"group","groupId":77})")), QStringLiteral("group_77"));
        QCOMPARE(ConversationId::ofServerRecord(obj(R"({"type":"private","senderId":"z","recipientId":"a"})")), QStringLiteral("private_a_z"));
        QCOMPARE(ConversationId::ofServerRecord(obj(R"({"senderId":"a","recipientId":"z","groupId":null})")), QStringLiteral("private_a_z"));
        QCOMPARE(ConversationId::ofServerRecord(obj(R"({"senderId":"a"})")), std::nullopt);
        QCOMPARE(ConversationId::ofServerRecord(obj(R"({"type":"group"})")), std::nullopt);
    }

    void sortingIsByInstantAndStable()
    {
        // 16:00+08:00 is 08:00Z, before 09:00Z; equal instants keep their order.
        auto list = withTimestamps({QStringLiteral("2024-03-01T09:00:00.000Z"), QStringLiteral("2024-03-01T16:00:00+08:00"),
                                    QStringLiteral("2024-03-01T08:00:00.000Z"), QStringLiteral("2024-03-01T07:00:00")});
        ChatMessage::sortByTimestamp(list);
        QCOMPARE(idsOf(list), QStringList({"3", "1", "2", "0"}));
    }

    void unreadableTimesStayWithTheirPredecessor()
    {
        auto list = withTimestamps({QStringLiteral("2024-03-03T00:00:00Z"), QStringLiteral("garbage"),
                                    QStringLiteral("2024-03-01T00:00:00Z"), QStringLiteral("2024-03-02T00:00:00Z"),
                                    QString(), QStringLiteral("also bad")});
        list.prepend(QJsonObject{{QStringLiteral("id"), QStringLiteral("first")}});
        ChatMessage::sortByTimestamp(list);
        QCOMPARE(idsOf(list), QStringList({"first", "2", "3", "4", "5", "0", "1"}));

        // Many unreadable entries: a valid ordering, nothing lost.
        QList<QJsonObject> big;
        for (int i = 0; i < 2000; ++i)
            big.append(QJsonObject{{QStringLiteral("id"), QString::number(i)},
                                   {QStringLiteral("timestamp"), i % 3 ? QStringLiteral("?")
                                                                       : QDateTime::fromSecsSinceEpoch(1700000000 - i, Qt::UTC).toString(Qt::ISODate)}});
        ChatMessage::sortByTimestamp(big);
        QCOMPARE(big.size(), 2000);
        QCOMPARE(big.first().value(QLatin1String("id")).toString(), QStringLiteral("1998"));
    }
};

QTEST_GUILESS_MAIN(TestChatMessage)
#include "test_chat_message.moc"
