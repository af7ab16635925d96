// The decoding helper fails as a process can: killed in the middle of a
// decode, stopped so that it hangs, or answering with replies that lie. The
// application stays up, the picture it was decoding is not shown (the chat
// shows its file card), the pictures in flight beside it still decode, and
// the next picture decodes in a helper started again.
#include <QtTest>

#include <QCoro/QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <signal.h>

#include "chat/image_preview_data.h"
#include "platform/decoder_client.h"
#include "platform/image_decoding.h"
#include "support/jpeg_bytes.h"
#include "support/picture_bytes.h"
#include "support/png_bytes.h"
#include "support/process_status.h"

namespace {

using ImageDecoding::Bound;
using ImageDecoding::Decoded;

constexpr int kDecodeMs = 120'000;

qint64 residentKib(qint64 pid)
{
    return processStatusKib("VmRSS", QString::number(pid));
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The one helper running, once a small picture has come back from it.
qint64 runningHelper(const QString &small)
{
    const QImage image = QCoro::waitFor(ImageDecoding::decodeFile(small, Bound{QSize(8, 8)}));
    const QList<qint64> pids = ImageDecoding::helperProcessIds();
    return !image.isNull() && pids.size() == 1 ? pids.first() : -1;
}

// Waits until the helper holds more than it did by at least kib: the decode
// is under way inside it.
bool decodingInside(qint64 pid, qint64 idleKib, qint64 kib)
{
    return QTest::qWaitFor([&] { return residentKib(pid) > idleKib + kib; }, kDecodeMs);
}

struct Outcome {
    std::optional<Decoded> decoded;
};

// The chunk types of a PNG, in order.
QList<QByteArray> chunkTypes(const QByteArray &png)
{
    QList<QByteArray> types;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
        types << png.mid(at + 4, 4);
        at += 12 + qsizetype(length);
    }
    return types;
}

QCoro::Task<> decodeInto(QString path, Bound bound, std::shared_ptr<Outcome> into, ImageDecoding::Wanted wanted = {})
{
    into->decoded = co_await ImageDecoding::decode(path, ImageDecoding::BoundRule::Given, bound, std::move(wanted));
}

} // namespace

class TestDecodingHelper : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_small;
    QString m_photo; // a progressive 48 MP photo: about 140 MiB and a second to decode

    QString path(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_small = path(QStringLiteral("small.png"));
        QVERIFY(write(m_small, pngOf(QSize(16, 16), Qt::green)));
        m_photo = path(QStringLiteral("photo.jpg"));
        QVERIFY(write(m_photo, jpegOf(QSize(8000, 6000), true)));
    }

    // Killed while it decodes one picture alone: that picture is the one
    // it died of, so it is not shown, and the next decodes in a new helper.
    void killedInTheMiddleOfADecode()
    {
        const qint64 pid = runningHelper(m_small);
        QVERIFY(pid > 0);
        const qint64 idle = residentKib(pid);
        const QString photo = path(QStringLiteral("killed.jpg"));
        QVERIFY(QFile::copy(m_photo, photo));
        auto computing = ImagePreviewData::compute(photo);
        QVERIFY(decodingInside(pid, idle, 50 * 1024));
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        const std::optional<ImagePreviewData> preview = QCoro::waitFor(std::move(computing));
        QVERIFY(!preview);
        QVERIFY(ImageDecoding::knownUndecodable(photo)); // the chat's file card
        const qint64 next = runningHelper(m_small);
        QVERIFY(next > 0);
        QVERIFY(next != pid);
    }

    // Killed with two pictures in flight: which of them it died of is not
    // known, so each is tried again alone, and both decode.
    void neighboursInFlightAreTriedAgainAlone()
    {
        const qint64 pid = runningHelper(m_small);
        QVERIFY(pid > 0);
        const qint64 idle = residentKib(pid);
        const Bound bound{QSize(400, 300)};
        auto first = std::make_shared<Outcome>();
        auto second = std::make_shared<Outcome>();
        decodeInto(m_photo, bound, first);
        decodeInto(m_photo, bound, second);
        // Both under way at once: twice the coefficients of one.
        QVERIFY(decodingInside(pid, idle, 220 * 1024));
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QVERIFY(QTest::qWaitFor([&] { return first->decoded && second->decoded; }, kDecodeMs));
        QCOMPARE(first->decoded->image.size(), QSize(400, 300));
        QCOMPARE(second->decoded->image.size(), QSize(400, 300));
        QCOMPARE(first->decoded->full, QSize(8000, 6000));
    }

    // Stopped in the middle of a decode, so that it makes no progress: it is
    // given up on after a few seconds, and meanwhile the event loop runs.
    void hangingHelperIsGivenUp()
    {
        const qint64 pid = runningHelper(m_small);
        QVERIFY(pid > 0);
        const qint64 idle = residentKib(pid);
        auto outcome = std::make_shared<Outcome>();
        QElapsedTimer waited;
        waited.start();
        decodeInto(m_photo, Bound{QSize(400, 300)}, outcome);
        QVERIFY(decodingInside(pid, idle, 50 * 1024));
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        QTimer tick;
        int ticks = 0;
        tick.callOnTimeout([&] { ++ticks; });
        tick.start(100);
        QVERIFY(QTest::qWaitFor([&] { return outcome->decoded.has_value(); }, kDecodeMs));
        QVERIFY(outcome->decoded->image.isNull());
        QVERIFY(waited.elapsed() >= DecoderClient::kHang.count());
        QVERIFY2(ticks >= 10, "the event loop waited for the helper");
        QVERIFY(residentKib(pid) < 0); // gone
        const qint64 next = runningHelper(m_small);
        QVERIFY(next > 0);
        QVERIFY(next != pid);
    }

    // A picture no longer wanted (its page was paged past): not asked for
    // when it has not been handed over yet, and its pixels read past when
    // they come anyway, after which the same helper answers the next.
    void unwantedPicturesAreNotHeld()
    {
        const qint64 pid = runningHelper(m_small);
        QVERIFY(pid > 0);
        const qint64 idle = residentKib(pid);
        auto never = std::make_shared<std::atomic<bool>>(false);
        // The helper would say the file is missing: it is not asked.
        const Decoded notAsked = QCoro::waitFor(ImageDecoding::decode(
            path(QStringLiteral("missing.png")), ImageDecoding::BoundRule::Given, Bound{QSize(8, 8)}, never));
        QVERIFY(notAsked.image.isNull());
        QCOMPARE(notAsked.error, QStringLiteral("no longer wanted"));

        auto wanted = std::make_shared<std::atomic<bool>>(true);
        auto outcome = std::make_shared<Outcome>();
        decodeInto(m_photo, Bound{QSize(4000, 3000)}, outcome, wanted);
        QVERIFY(decodingInside(pid, idle, 50 * 1024));
        wanted->store(false);
        QVERIFY(QTest::qWaitFor([&] { return outcome->decoded.has_value(); }, kDecodeMs));
        QVERIFY(outcome->decoded->image.isNull());
        QCOMPARE(outcome->decoded->error, QStringLiteral("no longer wanted"));
        QCOMPARE(runningHelper(m_small), pid);
    }

    // Only pixels cross: a picture's text and colour profile stay in the
    // helper, so the preview's PNG the chat keeps carries none of them.
    void previewsCarryNoMetadata()
    {
        using PictureBytes::detail::pngChunk;
        const QByteArray plain = PictureBytes::pngOf(QSize(64, 48), 8, 0, {}, 200);
        const qsizetype afterHeader = 8 + 25;
        QByteArray metadata = pngChunk("tEXt", QByteArray("Comment\0", 8) + QByteArray(100'000, 'a'));
        metadata += pngChunk("zTXt", QByteArray("Note\0\0", 6) + qCompress(QByteArray(500'000, 'b')).mid(4));
        metadata += pngChunk("iTXt", QByteArray("Title\0\0\0\0\0", 10) + QByteArray(1000, 'c'));
        const QString picture = path(QStringLiteral("with-text.png"));
        QVERIFY(write(picture, plain.left(afterHeader) + metadata + plain.mid(afterHeader)));
        const std::optional<ImagePreviewData> preview = QCoro::waitFor(ImagePreviewData::compute(picture));
        QVERIFY(preview);
        QCOMPARE(preview->originalWidth, 64.0);
        const QList<QByteArray> types = chunkTypes(preview->bytes);
        QVERIFY(!types.isEmpty());
        for (const QByteArray &type : types)
            QVERIFY2(type == "IHDR" || type == "IDAT" || type == "IEND" || type == "pHYs", type.constData());
        QVERIFY(QImage::fromData(preview->bytes, "PNG").textKeys().isEmpty());
    }

    // A helper that lies is not believed: nothing it sent is shown, no more
    // is allocated than the size asked for allows, and the application goes on.
    void repliesThatLieAreRefused_data()
    {
        QTest::addColumn<QByteArray>("lie");
        QTest::newRow("larger than asked") << QByteArray("larger");
        QTest::newRow("fewer bytes than its size") << QByteArray("short");
        QTest::newRow("no reply at all") << QByteArray("garbage");
        QTest::newRow("a billion by a billion") << QByteArray("sizes");
        QTest::newRow("a reply to nobody") << QByteArray("stranger");
    }

    void repliesThatLieAreRefused()
    {
        QFETCH(QByteArray, lie);
        qputenv("PARVELA_TEST_LIE", lie);
        DecoderClient client(QStringLiteral(PARVELA_LYING_DECODER));
        ImageDecoding::Wire::Request request;
        request.payload = QFile::encodeName(m_small);
        request.bound = Bound{QSize(20, 20)};
        QFuture<Decoded> first = client.submit(request);
        QFuture<Decoded> second = client.submit(request);
        QVERIFY(QTest::qWaitFor([&] { return first.isFinished() && second.isFinished(); }, kDecodeMs));
        QVERIFY(first.result().image.isNull());
        QVERIFY(second.result().image.isNull());
        qunsetenv("PARVELA_TEST_LIE");
    }
};

QTEST_GUILESS_MAIN(TestDecodingHelper)
#include "test_decoding_helper.moc"
