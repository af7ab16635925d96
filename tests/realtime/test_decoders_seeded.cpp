#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>
#include <random>

// The fuzz target, built here with the normal compiler.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

int feed(const QByteArray &bytes)
{
    return LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
}

// A few libFuzzer-like mutations, driven by a fixed seed so a failure repeats.
QByteArray mutate(QByteArray b, const QList<QByteArray> &corpus, std::mt19937 &rng)
{
    static const QList<QByteArray> tokens{"\x1e", "[", "]", "{", "}", "\"", ",", "-", "/", ":", "0", "9", "b",
                                          "\"sid\"", "null", "1e999", "\\u0000", "\\ud800", "4", "42", "451-"};
    auto pick = [&](int n) { return n <= 0 ? 0 : int(rng() % uint32_t(n)); };
    const int rounds = 1 + pick(4);
    for (int r = 0; r < rounds; ++r) {
        switch (pick(6)) {
        case 0: // flip a byte
            if (!b.isEmpty())
                b[pick(b.size())] = char(rng());
            break;
        case 1: // insert a token
            b.insert(pick(b.size() + 1), tokens.at(pick(tokens.size())));
            break;
        case 2: // drop a slice
            if (!b.isEmpty()) {
                const int at = pick(b.size());
                b.remove(at, 1 + pick(std::min<int>(8, b.size() - at)));
            }
            break;
        case 3: // splice in part of another seed
        {
            const QByteArray &other = corpus.at(pick(corpus.size()));
            b.insert(pick(b.size() + 1), other.mid(pick(other.size()), 1 + pick(16)));
            break;
        }
        case 4: // cut short
            b.truncate(pick(b.size() + 1));
            break;
        default: // duplicate a slice
            if (!b.isEmpty()) {
                const int at = pick(b.size());
                b.insert(at, b.mid(at, 1 + pick(8)));
            }
        }
    }
    return b;
}

} // namespace

// A short, deterministic run of the decoders' fuzz target: the seed corpus,
// then mutations of it. The open-ended run is fuzz/run.
class TestDecodersSeeded : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void corpusAndMutations()
    {
        const QDir dir(QStringLiteral(PARVELA_SOURCE_DIR "/fuzz/corpus"));
        QList<QByteArray> corpus;
        for (const QString &name : dir.entryList(QDir::Files)) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            corpus.append(f.readAll());
        }
        QVERIFY(corpus.size() >= 10);
        for (const QByteArray &seed : corpus)
            QCOMPARE(feed(seed), 0);

        std::mt19937 rng(20261218);
        QElapsedTimer clock;
        clock.start();
        int runs = 0;
        while (runs < 200000 && clock.elapsed() < 3000) {
            feed(mutate(corpus.at(int(rng() % uint32_t(corpus.size()))), corpus, rng));
            ++runs;
        }
        QVERIFY(runs > 1000);
    }
};

QTEST_GUILESS_MAIN(TestDecodersSeeded)
#include "test_decoders_seeded.moc"
