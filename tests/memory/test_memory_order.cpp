// The one order of memories: order values, then memory times, then neither.
#include <QtTest>

#include <QJsonDocument>
#include <random>

#include "memory/memory_order.h"

namespace {

// Text that isn't valid JSON comes back as an empty object rather than an error, so a typo in a
// literal would act as a record with neither key.
QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// What decides a record's place: its order value, else its memory time, else nothing.
QString keyText(const QJsonObject &r)
{
    // The letter keeps the two kinds of key apart: an order of 5 gives "o5", a time 5 ms after the
    // epoch "t5". The id is left out on purpose of comparison, since records with equal keys may
    // swap places when the input order changes.
    if (const auto order = MemoryOrder::orderValue(r))
        return QStringLiteral("o") + QString::number(*order);
    if (const auto time = MemoryOrder::memoryTime(r))
        return QStringLiteral("t") + QString::number(time->toMSecsSinceEpoch());
    return QStringLiteral("-");
}

} // namespace

// Checks the comparison from three sides: fixed pairs with a known answer, a large random mix that
// must sort to the same keys from different starting orders, and a short list that shows ties keep
// their input order. The functions share no state, so they can run alone or in another order, but
// initTestCase() must pass first: when it fails, Qt Test skips the rest.
class TestMemoryOrder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // TZ has to be set before the program starts. At UTC+8 the text "2024-03-01T08:00:00" means
    // 00:00 UTC and is older than 01:00Z; under UTC it would be newer and that row's answer would
    // flip.
    void initTestCase()
    {
        // Zone-less texts are local time; the suite runs away from UTC so that shows.
        QCOMPARE(qgetenv("TZ"), QByteArray("Asia/Shanghai"));
    }

    void pairs_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<int>("expected"); // -1: a first, 1: b first, 0: equal

        QTest::newRow("larger order first") << QByteArray(R"({"memoryOrder":5})") << QByteArray(R"({"memoryOrder":3})") << -1;
        QTest::newRow("equal orders") << QByteArray(R"({"memoryOrder":3,"createdAt":"2020-01-01T00:00:00Z"})")
                                      << QByteArray(R"({"memoryOrder":3,"createdAt":"2024-01-01T00:00:00Z"})") << 0;
        QTest::newRow("an order beats a newer time")
            << QByteArray(R"({"memoryOrder":1,"createdAt":"2000-01-01T00:00:00Z"})")
            << QByteArray(R"({"createdAt":"2024-01-01T00:00:00Z"})") << -1;
        QTest::newRow("numeric text is no order")
            << QByteArray(R"({"memoryOrder":"9"})") << QByteArray(R"({"memoryOrder":1})") << 1;
        QTest::newRow("integral 2.0 is an order") << QByteArray(R"({"memoryOrder":2.0})") << QByteArray(R"({"memoryOrder":1})") << -1;
        // Cut down to 2, the order would put a first. Since it doesn't count, a falls back to its
        // 2020 time and loses to 2024.
        QTest::newRow("2.5 is no order: times decide")
            << QByteArray(R"({"memoryOrder":2.5,"createdAt":"2020-01-01T00:00:00Z"})")
            << QByteArray(R"({"createdAt":"2024-01-01T00:00:00Z"})") << 1;
        // Read as 0, null would tie with b's order 0; the expected 1 shows that it counts as no
        // order.
        QTest::newRow("null order is none") << QByteArray(R"({"memoryOrder":null})") << QByteArray(R"({"memoryOrder":0})") << 1;
        QTest::newRow("negative orders") << QByteArray(R"({"memoryOrder":-1})") << QByteArray(R"({"memoryOrder":-2})") << -1;
        QTest::newRow("newer time first")
            << QByteArray(R"({"createdAt":"2024-01-01T00:00:00Z"})") << QByteArray(R"({"createdAt":"2024-01-02T00:00:00Z"})") << 1;
        QTest::newRow("equal times") << QByteArray(R"({"timestamp":"2024-01-01T08:00:00+08:00"})")
                                     << QByteArray(R"({"timestamp":"2024-01-01T00:00:00Z"})") << 0;
        // By its createdAt of 2025 a would come first; its convertedToMemoryAt of January 2024 is
        // used instead and is older than b's June.
        QTest::newRow("convertedToMemoryAt before createdAt")
            << QByteArray(R"({"convertedToMemoryAt":"2024-01-01T00:00:00Z","createdAt":"2025-01-01T00:00:00Z"})")
            << QByteArray(R"({"createdAt":"2024-06-01T00:00:00Z"})") << 1;
        // "soon" can't be read, and the search doesn't go on to createdAt. So a has no time at all
        // and loses even to the year 2000.
        QTest::newRow("the first present value decides, unreadable or not")
            << QByteArray(R"({"convertedToMemoryAt":"soon","createdAt":"2025-01-01T00:00:00Z"})")
            << QByteArray(R"({"timestamp":"2000-01-01T00:00:00Z"})") << 1;
        QTest::newRow("zone-less text is local time")
            << QByteArray(R"({"convertedToMemoryAt":"2024-03-01T08:00:00"})") // 00:00 UTC
            << QByteArray(R"({"convertedToMemoryAt":"2024-03-01T01:00:00Z"})") << 1;
        // The number is one second after b's text, as 2024 has a 29 February.
        QTest::newRow("integer milliseconds")
            << QByteArray(R"({"createdAt":1709251200000})") // 2024-03-01T00:00:00Z
            << QByteArray(R"({"createdAt":"2024-02-29T23:59:59Z"})") << -1;
        QTest::newRow("a time beats neither") << QByteArray(R"({"text":"x"})") << QByteArray(R"({"timestamp":"2000-01-01T00:00:00Z"})") << 1;
        QTest::newRow("a boolean time is none") << QByteArray(R"({"createdAt":true})") << QByteArray(R"({"text":"y"})") << 0;
        QTest::newRow("neither and neither") << QByteArray(R"({"id":"a"})") << QByteArray(R"({"id":"b"})") << 0;
    }

    void pairs()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(int, expected);
        const QJsonObject ra = QJsonDocument::fromJson(a).object();
        const QJsonObject rb = QJsonDocument::fromJson(b).object();
        // Guards the table itself: a row with broken JSON would parse to an empty object and could
        // pass as a record with neither key.
        QVERIFY(!ra.isEmpty() && !rb.isEmpty());
        // Both directions are asked because a tie shows only when each answer is false: with
        // expected 0, neither record may come before the other.
        QCOMPARE(MemoryOrder::before(ra, rb), expected < 0);
        QCOMPARE(MemoryOrder::before(rb, ra), expected > 0);
    }

    // Shuffled mixes of every kind of key: sorted by the rule, the same keys in
    // the same places whatever the input order, and a strict weak ordering.
    void thousandShuffledRecordsSortAlike()
    {
        // The fixed seed gives the same thousand records on each run, so a failure can be
        // repeated. The remainder 6 falls to the default branch.
        std::mt19937 make(20261219);
        QList<QJsonObject> records;
        for (int i = 0; i < 1000; ++i) {
            QJsonObject r{{"id", QString::number(i)}};
            switch (make() % 7) {
            case 0:
                // Only 40 values for roughly a seventh of the records, so many orders tie.
                r.insert("memoryOrder", static_cast<int>(make() % 40));
                break;
            case 1:
                r.insert("memoryOrder", QString::number(make() % 40)); // text: no order
                r.insert("createdAt", QDateTime::fromSecsSinceEpoch(1700000000 + make() % 500).toUTC().toString(Qt::ISODate));
                break;
            case 2:
                // Local time without a zone, from the same 500 seconds as the UTC texts and the
                // millisecond numbers of the other cases. The three spellings therefore mix and
                // tie with each other instead of forming separate blocks.
                r.insert("convertedToMemoryAt",
                         QDateTime::fromSecsSinceEpoch(1700000000 + make() % 500).toString("yyyy-MM-ddTHH:mm:ss"));
                break;
            case 3:
                r.insert("timestamp", static_cast<qint64>(1700000000000LL + (make() % 500) * 1000));
                break;
            case 4:
                r.insert("createdAt", QStringLiteral("not a time"));
                break;
            case 5:
                r.insert("memoryOrder", QJsonValue::Null);
                break;
            default:
                break; // neither
            }
            records.append(r);
        }

        QStringList firstKeys;
        for (unsigned seed = 1; seed <= 5; ++seed) {
            QList<QJsonObject> shuffled = records;
            std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(seed));
            QList<QJsonObject> once = shuffled;
            MemoryOrder::sort(once);
            QList<QJsonObject> twice = shuffled;
            MemoryOrder::sort(twice);
            // Whole records are compared here, ids included: the same input must give the same
            // output, down to the place of ties.
            QCOMPARE(once, twice);
            for (qsizetype i = 1; i < once.size(); ++i)
                QVERIFY2(!MemoryOrder::before(once[i], once[i - 1]), qPrintable(QString::number(i)));
            QStringList keys;
            for (const QJsonObject &r : once)
                keys << keyText(r);
            if (firstKeys.isEmpty())
                firstKeys = keys;
            // Across seeds only the keys must agree, because tied records follow their shuffled
            // order and their ids may differ.
            QCOMPARE(keys, firstKeys);
        }
        // Orders first (descending), then times (newest first), then neither.
        QVERIFY(firstKeys.first().startsWith('o'));
        QCOMPARE(firstKeys.last(), QStringLiteral("-"));

        // Strict weak ordering on a sample of every kind: irreflexive, transitive,
        // and "neither before the other" is transitive too.
        const QList<QJsonObject> sample = records.mid(0, 60);
        // Sixty records make 216,000 triples; the full thousand would make a billion.
        for (const QJsonObject &a : sample) {
            QVERIFY(!MemoryOrder::before(a, a));
            for (const QJsonObject &b : sample) {
                for (const QJsonObject &c : sample) {
                    if (MemoryOrder::before(a, b) && MemoryOrder::before(b, c))
                        QVERIFY(MemoryOrder::before(a, c));
                    // Two records count as equal when neither comes before the other. If a equals
                    // b and b equals c, a must equal c, or a sort could give different results for
                    // different inputs.
                    const bool ab = !MemoryOrder::before(a, b) && !MemoryOrder::before(b, a);
                    const bool bc = !MemoryOrder::before(b, c) && !MemoryOrder::before(c, b);
                    if (ab && bc)
                        QVERIFY(!MemoryOrder::before(a, c) && !MemoryOrder::before(c, a));
                }
            }
        }
    }

    // Equal records keep their places; shared records sort like plain ones.
    void stableAndShared()
    {
        QList<QJsonObject> plain{obj(R"({"id":"n1"})"), obj(R"({"id":"o1","memoryOrder":1})"), obj(R"({"id":"n2"})"),
                                 obj(R"({"id":"t","createdAt":"2024-01-01T00:00:00Z"})"), obj(R"({"id":"o2","memoryOrder":1})")};
        QList<MemoryRecord> shared;
        // make_shared copies each object, so sorting the plain list can't disturb this one.
        for (const QJsonObject &r : plain)
            shared.append(std::make_shared<QJsonObject>(r));
        const MemoryRecord o2 = shared.last();
        MemoryOrder::sort(plain);
        MemoryOrder::sort(shared);
        QStringList plainIds;
        QStringList sharedIds;
        for (const QJsonObject &r : plain)
            plainIds << r.value("id").toString();
        for (const MemoryRecord &r : shared)
            sharedIds << r->value("id").toString();
        QCOMPARE(plainIds, (QStringList{"o1", "o2", "t", "n1", "n2"}));
        QCOMPARE(sharedIds, plainIds);
        QVERIFY(shared.at(1) == o2); // the same object, moved
    }
};

// No widgets are used, so a core application is enough and the test runs without a display.
QTEST_GUILESS_MAIN(TestMemoryOrder)
#include "test_memory_order.moc"
