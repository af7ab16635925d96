/*
 * Checks how server records become stored chat messages, and the helpers around that: reading
 * loosely typed JSON fields, naming conversations, classifying files, completing file addresses
 * and sorting by time. Most checks are tables, where a slot ending in _data supplies the rows and
 * its namesake runs once for each of them. Inputs are written as JSON text and parsed by small
 * helpers, so that numbers, null and missing keys reach the code as they would from a server.
 * Results depend on the process running in the Asia/Shanghai zone, which is checked before the
 * first test.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include "models/chat_message.h"
#include "models/conversation_id.h"
#include "models/record_fields.h"
#include "platform/preferences_store.h"

namespace {

// Malformed text, or text that is no object, gives an empty object instead of an error, so a
// typing mistake in a literal shows up as missing keys.
QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// The ids are the positions in the input, so an expected order such as 3, 1, 2, 0 reads directly
// as indexes into the given times. An empty string is stored as an empty timestamp, not as a
// missing key.
QList<QJsonObject> withTimestamps(const QStringList &times)
{
    QList<QJsonObject> list;
    for (int i = 0; i < times.size(); ++i)
        list.append(QJsonObject{{QStringLiteral("id"), QString::number(i)}, {QStringLiteral("timestamp"), times.at(i)}});
    return list;
}

// A value written as JSON text; "<absent>" for a key that is not there.
QJsonValue jsonValue(const QString &text)
{
    // Looking up a key in an empty object yields an undefined value, which JSON text cannot
    // express and which is distinct from null.
    if (text == QLatin1String("<absent>"))
        return QJsonObject().value(QLatin1String("missing"));
    // A JSON document holds an object or a list at its top, so a bare value such as 42 is parsed
    // as [42] and taken out again.
    return QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + QByteArray("]")).array().at(0);
}

// Reads ids that are already text; a numeric id would come out empty here.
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
    // Qt Test runs none of the other tests when this one fails. The zone has to be in the
    // environment when the process starts, since nothing here sets it.
    void initTestCase()
    {
        // The tests run in a zone away from UTC, so that a zone-less server
        // time read as local time shows.
        QCOMPARE(qgetenv("TZ"), QByteArray("Asia/Shanghai"));
    }

    // Each row gives a record, the device's own id, whether it is converted for the memory list,
    // the values that must come out and the keys that must not. Keys named in neither of the last
    // two columns are not checked.
    void conversion_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("myId"); // "" = unknown
        QTest::addColumn<bool>("memory");
        QTest::addColumn<QByteArray>("expected"); // keys that must hold these values
        QTest::addColumn<QStringList>("absent");

        const QStringList noFile = {QStringLiteral("fileType"), QStringLiteral("fileName"), QStringLiteral("fileUrl")};
        // Read as Shanghai time, 08:00 would become 00:00Z; as UTC it stays 08:00Z. The type and
        // senderId of the server's record must not reach the stored message.
        QTest::newRow("zone-less createdAt is UTC, sent by me")
            << QByteArray(R"({"id":"m1","content":"hi","createdAt":"2024-03-01T08:00:00","sourceDeviceId":"dev-a","type":"group","senderId":"dev-a"})")
            << "dev-a" << false
            << QByteArray(R"({"id":"m1","text":"hi","timestamp":"2024-03-01T08:00:00.000Z","isMe":true,"status":"sent","sourceDeviceId":"dev-a"})")
            << (noFile + QStringList{QStringLiteral("type"), QStringLiteral("senderId"), QStringLiteral("isMemory")});
        // 16:00 at +08:00 is 08:00Z, and of the six fractional digits three remain: .123456
        // becomes .123.
        QTest::newRow("offset east, micro-seconds")
            << QByteArray(R"({"id":"m2","content":"x","createdAt":"2024-03-01T16:00:00.123456+08:00","sourceDeviceId":"dev-b"})")
            << "dev-a" << false << QByteArray(R"({"timestamp":"2024-03-01T08:00:00.123Z","isMe":false})") << noFile;
        // 03:00 at -05:00 is 08:00Z. With neither content nor text the message still gets an empty
        // text, whereas a missing sourceDeviceId stays missing.
        QTest::newRow("offset west")
            << QByteArray(R"({"id":"m3","createdAt":"2024-03-01T03:00:00-05:00"})") << "dev-a" << false
            << QByteArray(R"({"timestamp":"2024-03-01T08:00:00.000Z","text":"","isMe":false})") << QStringList{QStringLiteral("sourceDeviceId")};
        QTest::newRow("timestamp when no createdAt, text when no content")
            << QByteArray(R"({"id":"m4","text":"from text","timestamp":"2024-03-01T08:00:00Z","status":"read"})") << "" << false
            << QByteArray(R"({"timestamp":"2024-03-01T08:00:00.000Z","text":"from text","status":"read"})") << noFile;
        // Without an own id there is nothing to compare the sender with, so the message counts as
        // someone else's while its sourceDeviceId is still kept.
        QTest::newRow("unknown own id: never isMe")
            << QByteArray(R"({"id":"m5","content":"a","createdAt":"2024-03-01T08:00:00Z","sourceDeviceId":"dev-a"})") << "" << false
            << QByteArray(R"({"isMe":false,"sourceDeviceId":"dev-a"})") << noFile;
        // JSON numbers are doubles, so a careless conversion could give "42.0". The sender 7 must
        // also match the own id "7", which needs the comparison to be made on the text form.
        QTest::newRow("numeric ids become text without .0")
            << QByteArray(R"({"id":42,"content":"n","createdAt":"2024-03-01T08:00:00Z","sourceDeviceId":7,"groupId":12,"targetDeviceId":8})")
            << "7" << false << QByteArray(R"({"id":"42","sourceDeviceId":"7","groupId":"12","targetDeviceId":"8","isMe":true})") << noFile;
        // The type is set as soon as there is a file address, even with no name to derive it from,
        // and no fileName is made up.
        QTest::newRow("file url without name is other")
            << QByteArray(R"({"id":"f1","content":"","fileUrl":"/api/files/1","fileSize":2048,"createdAt":"2024-03-01T08:00:00Z"})") << "" << false
            << QByteArray(R"({"fileType":"other","fileUrl":"/api/files/1","fileSize":2048})") << QStringList{QStringLiteral("fileName")};
        QTest::newRow("capital PDF is a document")
            << QByteArray(R"({"id":"f2","fileName":"X.PDF","fileUrl":"/api/files/2"})") << "" << false
            << QByteArray(R"({"fileType":"document","fileName":"X.PDF"})") << QStringList();
        QTest::newRow("last extension decides: a.tar.gz")
            << QByteArray(R"({"id":"f3","fileName":"a.tar.gz"})") << "" << false << QByteArray(R"({"fileType":"other"})") << QStringList();
        // For the memory list the original content and createdAt stay beside the converted fields,
        // and serverId repeats the id. An existing conversion time is copied unchanged, not
        // replaced by the current one.
        QTest::newRow("memory entry keeps its time and order")
            << QByteArray(R"({"id":"k1","content":"pin","createdAt":"2024-03-01T08:00:00Z","isMemory":true,"convertedToMemoryAt":"2024-03-02T09:00:00.000","memoryOrder":3})")
            << "" << true
            << QByteArray(R"({"isMemory":true,"isConvertedToMemory":true,"convertedToMemoryAt":"2024-03-02T09:00:00.000","memoryOrder":3,"content":"pin","createdAt":"2024-03-01T08:00:00Z","serverId":"k1"})")
            << noFile;
        // A null content counts as missing: the text comes from the text field, and no content key
        // holding null is written.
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

        // An empty id in the table stands for an unknown one and is passed as no value, which is a
        // different case from an id that is an empty string.
        const auto m = ChatMessage::fromServerRecord(QJsonDocument::fromJson(record).object(),
                                                     myId.isEmpty() ? std::nullopt : std::optional<QString>(myId), memory);
        QVERIFY(m);
        const QJsonObject want = QJsonDocument::fromJson(expected).object();
        // A mistyped expectation would parse to an empty object, and the loop below would then
        // pass without comparing anything.
        QVERIFY(!want.isEmpty());
        // JSON values compare by type as well as content, so the number 42 does not pass for "42".
        // A key missing from the message yields an undefined value and fails too.
        for (auto it = want.begin(); it != want.end(); ++it)
            QVERIFY2(m->value(it.key()) == it.value(), qPrintable(it.key() + QStringLiteral(": ") + QString::fromUtf8(QJsonDocument(*m).toJson())));
        for (const QString &key : absent)
            QVERIFY2(!m->contains(key), qPrintable(key));
    }

    // The current time cannot be predicted, so the conversions run between two clock readings and
    // the results must lie between them.
    void conversionFillsInTheCurrentTime()
    {
        // A millisecond of slack on either side keeps the test from failing on rounding at the
        // edges.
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
        // Text without a zone is parsed as local time, and date-times compare as instants, so the
        // Shanghai result can be held against the UTC bounds directly.
        const QDateTime local = QDateTime::fromString(at, Qt::ISODateWithMs);
        QVERIFY(local >= before && local <= after);
        // The conversion time is filled in when missing, but the order is not.
        QVERIFY(!memory->contains(QLatin1String("memoryOrder")));
    }

    // A received file's name is kept and shown without the controls that
    // would make "photo\u202Egpj.desktop" read as a picture's name.
    void receivedFileNamesLoseBidiControls()
    {
        const QJsonObject record{{QStringLiteral("id"), QStringLiteral("f1")},
                                 {QStringLiteral("fileName"), QString::fromUtf8("photo\u202Egpj.desktop")},
                                 {QStringLiteral("fileUrl"), QStringLiteral("/api/files/f1")}};
        // Both conversions are tried, since the memory list's name must be cleaned as well. The
        // type has to agree with that of another .desktop name, which shows that the real
        // extension decides it.
        for (const bool memory : {false, true}) {
            const auto m = ChatMessage::fromServerRecord(record, std::nullopt, memory);
            QVERIFY(m);
            QCOMPARE(m->value(QLatin1String("fileName")).toString(), QStringLiteral("photogpj.desktop"));
            QCOMPARE(m->value(QLatin1String("fileType")).toString(), ChatMessage::fileTypeOf(QStringLiteral("x.desktop")));
        }
    }

    // A missing, an empty and a null id are all refused, so callers must check the result before
    // using it.
    void recordsWithoutIdAreNotConverted()
    {
        QVERIFY(!ChatMessage::fromServerRecord(obj(R"({"content":"x"})"), std::nullopt));
        QVERIFY(!ChatMessage::fromServerRecord(obj(R"({"id":"","content":"x"})"), std::nullopt));
        QVERIFY(!ChatMessage::fromServerRecord(obj(R"({"id":null,"content":"x"})"), std::nullopt));
    }

    // The empty name, a name ending in a dot and an unknown name all give other, and letter case
    // does not matter. A bare jpg is an image although README is not one, so the lack of a dot
    // does not by itself mean other.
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

    // Unusable stored values, whether broken JSON, a list or an id that is a number, must read as
    // no id. A numeric id is not turned into text here, unlike the ids of server records.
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
        // The first row leaves the key unwritten, which is not the same as storing an empty
        // string. The store lies in a new temporary folder for each row, so nothing carries over.
        if (stored != QLatin1String("<none>"))
            prefs.setString(QStringLiteral("server_device_data"), stored);
        const auto got = ChatMessage::serverDeviceIdOf(prefs);
        QCOMPARE(got.value_or(QString()), id);
        // The comparison above would also accept an optional holding an empty string; this one
        // demands that there is no value at all.
        QCOMPARE(got.has_value(), !id.isEmpty());
    }

    void conversationIds()
    {
        // The two device ids are put in order before they are joined, so both sides of a
        // conversation arrive at the same name whichever of them is given first.
        QCOMPARE(ConversationId::forGroup(QStringLiteral("g1")), QStringLiteral("group_g1"));
        QCOMPARE(ConversationId::forDevices(QStringLiteral("b-dev"), QStringLiteral("a-dev")), QStringLiteral("private_a-dev_b-dev"));
        QCOMPARE(ConversationId::forDevices(QStringLiteral("a-dev"), QStringLiteral("b-dev")), QStringLiteral("private_a-dev_b-dev"));
        // By character codes: capitals before small letters.
        QCOMPARE(ConversationId::forDevices(QStringLiteral("abc"), QStringLiteral("ABD")), QStringLiteral("private_ABD_abc"));

        // A groupId decides even when no type is given and both sender and recipient are there. A
        // null groupId counts as missing and leaves the private form, and a record lacking the
        // needed ids gives no conversation.
        QCOMPARE(ConversationId::ofServerRecord(obj(R"({"groupId":"g1","senderId":"a","recipientId":"b"})")), QStringLiteral("group_g1"));
        QCOMPARE(ConversationId::ofServerRecord(obj(R"({"type":"group","groupId":77})")), QStringLiteral("group_77"));
        QCOMPARE(ConversationId::ofServerRecord(obj(R"({"type":"private","senderId":"z","recipientId":"a"})")), QStringLiteral("private_a_z"));
        QCOMPARE(ConversationId::ofServerRecord(obj(R"({"senderId":"a","recipientId":"z","groupId":null})")), QStringLiteral("private_a_z"));
        QCOMPARE(ConversationId::ofServerRecord(obj(R"({"senderId":"a"})")), std::nullopt);
        QCOMPARE(ConversationId::ofServerRecord(obj(R"({"type":"group"})")), std::nullopt);
    }

    // The readers that copies once spelled out differ where a value is no
    // plain text; each keeps its own meaning.
    void textReaders_data()
    {
        // One JSON value per row with the text each of three readers makes of it. They agree on
        // text, small whole numbers and true, and part on fractions, very large numbers, objects
        // and lists.
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("textForm"); // "<none>": not present
        QTest::newRow("text") << R"("a b")" << "a b" << "a b" << "a b";
        QTest::newRow("empty text") << R"("")" << "" << "" << "";
        QTest::newRow("whole number") << "42" << "42" << "42" << "42";
        QTest::newRow("fraction") << "0.1" << "0.10000000000000001" << "0.1" << "0.10000000000000001";
        // This is 2^60, which a double holds exactly, so the first two readers can print every
        // digit while the third switches to an exponent.
        QTest::newRow("beyond 2^53") << "1152921504606846976" << "1152921504606846976" << "1152921504606846976"
                                     << "1.152921504606847e+18";
        QTest::newRow("true") << "true" << "true" << "true" << "true";
        QTest::newRow("object") << R"({"a":1})" << "" << "" << R"({"a":1})";
        QTest::newRow("list") << "[1]" << "" << "" << "[1]";
        QTest::newRow("null") << "null" << "" << "" << "<none>";
        QTest::newRow("absent") << "<absent>" << "" << "" << "<none>";
    }

    void textReaders()
    {
        QFETCH(QString, json);
        QFETCH(QString, plain);
        QFETCH(QString, variant);
        QFETCH(QString, textForm);
        const QJsonValue value = jsonValue(json);
        QCOMPARE(RecordField::plainText(value), plain);
        QCOMPARE(RecordField::variantText(value), variant);
        // The last column also says whether the value is present. An object is present though its
        // variant text is empty, so that reader must return an empty text there and not nothing.
        const bool present = textForm != QLatin1String("<none>");
        QCOMPARE(RecordField::present(value), present);
        QCOMPARE(RecordField::presentVariantText(value), present ? std::optional<QString>(variant) : std::nullopt);
        QCOMPARE(RecordField::presentTextForm(value), present ? std::optional<QString>(textForm) : std::nullopt);
    }

    void flagsAndIds()
    {
        const QJsonObject record = obj(R"({"yes":true,"no":false,"one":1,"word":"true","nothing":null,"id":7})");
        QVERIFY(RecordField::isTrue(record, QLatin1String("yes")));
        // Only the JSON value true counts: neither the number 1 nor the word "true" is converted.
        for (const char *key : {"no", "one", "word", "nothing", "missing"})
            QVERIFY2(!RecordField::isTrue(record, QLatin1String(key)), key);
        QCOMPARE(RecordField::idOf(record), QStringLiteral("7"));
        QCOMPARE(RecordField::idOf(obj(R"({"id":""})")), std::nullopt);
        // The plain text reader would turn true into "true", but a flag is not accepted as an id.
        QCOMPARE(RecordField::idOf(obj(R"({"id":true})")), std::nullopt);
        // The first present value wins; null counts as none.
        const auto at = [&record](const char *key) { return record.value(QLatin1String(key)); };
        // Present does not mean true: false comes before yes in the list and is returned as it is.
        QCOMPARE(RecordField::firstPresentOr({at("nothing"), at("missing"), at("no"), at("yes")}, QStringLiteral("fallback")),
                 QJsonValue(false));
        QCOMPARE(RecordField::firstPresentOr({at("nothing")}, QStringLiteral("fallback")), QJsonValue(QStringLiteral("fallback")));
    }

    // The server's address is put in front of a path that begins with /api/ and nothing else. The
    // full address contains /api/ further on and must stay unchanged, so looking for that part
    // anywhere would be wrong.
    void absoluteFileUrl_data()
    {
        QTest::addColumn<QString>("fileUrl");
        QTest::addColumn<QString>("absolute");
        QTest::newRow("server path") << "/api/files/a.png" << "http://srv:3000/api/files/a.png";
        QTest::newRow("full address") << "https://cdn.example/api/a.png" << "https://cdn.example/api/a.png";
        QTest::newRow("other path") << "/files/a.png" << "/files/a.png";
        QTest::newRow("no slash") << "api/a.png" << "api/a.png";
        QTest::newRow("empty") << "" << "";
    }

    void absoluteFileUrl()
    {
        QFETCH(QString, fileUrl);
        QFETCH(QString, absolute);
        QCOMPARE(ChatMessage::absoluteFileUrl(QStringLiteral("http://srv:3000"), fileUrl), absolute);
    }

    void sortingIsByInstantAndStable()
    {
        // 16:00+08:00 is 08:00Z, before 09:00Z; equal instants keep their order.
        auto list = withTimestamps({QStringLiteral("2024-03-01T09:00:00.000Z"), QStringLiteral("2024-03-01T16:00:00+08:00"),
                                    QStringLiteral("2024-03-01T08:00:00.000Z"), QStringLiteral("2024-03-01T07:00:00")});
        // Compared as text, 16:00+08:00 would sort last. As instants, entries 1 and 2 are equal
        // and keep their input order.
        ChatMessage::sortByTimestamp(list);
        QCOMPARE(idsOf(list), QStringList({"3", "1", "2", "0"}));
    }

    void unreadableTimesStayWithTheirPredecessor()
    {
        auto list = withTimestamps({QStringLiteral("2024-03-03T00:00:00Z"), QStringLiteral("garbage"),
                                    QStringLiteral("2024-03-01T00:00:00Z"), QStringLiteral("2024-03-02T00:00:00Z"),
                                    QString(), QStringLiteral("also bad")});
        list.prepend(QJsonObject{{QStringLiteral("id"), QStringLiteral("first")}});
        // An unreadable entry moves with the readable one before it: 1 follows 0, while 4 and 5
        // follow 3. The prepended entry has no timestamp and no predecessor, so it stays in front.
        ChatMessage::sortByTimestamp(list);
        QCOMPARE(idsOf(list), QStringList({"first", "2", "3", "4", "5", "0", "1"}));

        // Many unreadable entries: a valid ordering, nothing lost.
        QList<QJsonObject> big;
        // Readable times sit at multiples of 3 and fall as the index grows, so 1998, the largest
        // below 2000, is the earliest. Treating unreadable times as equal to everything would give
        // the sort a contradictory order, which a list this long is apt to expose.
        for (int i = 0; i < 2000; ++i)
            big.append(QJsonObject{{QStringLiteral("id"), QString::number(i)},
                                   {QStringLiteral("timestamp"), i % 3 ? QStringLiteral("?")
                                                                       : QDateTime::fromSecsSinceEpoch(1700000000 - i, Qt::UTC).toString(Qt::ISODate)}});
        ChatMessage::sortByTimestamp(big);
        QCOMPARE(big.size(), 2000);
        QCOMPARE(big.first().value(QLatin1String("id")).toString(), QStringLiteral("1998"));
    }
};

// Runs the tests under a core application, so no display is needed. The moc file has to be
// included because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestChatMessage)
#include "test_chat_message.moc"
