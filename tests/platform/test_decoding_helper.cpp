// The decoding helper fails as a process can: killed in the middle of a
// decode, stopped so that it hangs, ended by a picture, or answering with
// replies that lie. The application stays up, only a picture that is itself
// at fault is held against (the chat shows its file card), the pictures in
// flight beside it still decode, and the next picture decodes in a helper
// started again. The helper runs confined.
#include <QtTest>

#include <QCoro/QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <QDir>
#include <QProcess>
#include <atomic>
#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "chat/image_preview_data.h"
#include "platform/decoder_client.h"
#include "platform/image_decoding.h"
#include "platform/picture_reading.h"
#include "support/jpeg_bytes.h"
#include "support/picture_bytes.h"
#include "support/png_bytes.h"
#include "support/process_status.h"

namespace {

using ImageDecoding::Bound;
using ImageDecoding::Picture;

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
    std::optional<Picture> decoded;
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

// The first line of /proc/PID/status that starts with key, without it.
QByteArray statusLine(qint64 pid, const char *key)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return QByteArray();
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(QByteArray(key) + ':'))
            return line.mid(qstrlen(key) + 1).trimmed();
    }
    return QByteArray();
}

// What the process has written so far (its replies, and its word that it works).
qint64 writtenBytes(qint64 pid)
{
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

ImageDecoding::Wire::Request requestWithin(QSize box)
{
    ImageDecoding::Wire::Request request;
    request.bound = Bound{box};
    return request;
}

bool finishAll(const QList<QFuture<Picture>> &futures)
{
    return QTest::qWaitFor(
        [&] { return std::all_of(futures.begin(), futures.end(), [](const auto &f) { return f.isFinished(); }); },
        kDecodeMs);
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

    // Starts decoding the photo within box in the running helper and stops
    // that helper once it is at work: its pid, or -1.
    qint64 stoppedMidDecode(QSize box, const std::shared_ptr<Outcome> &outcome) const
    {
        const qint64 pid = runningHelper(m_small);
        if (pid <= 0)
            return -1;
        const qint64 idle = residentKib(pid);
        decodeInto(m_photo, Bound{box}, outcome);
        if (!decodingInside(pid, idle, 50 * 1024) || ::kill(pid_t(pid), SIGSTOP) != 0)
            return -1;
        return pid;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_small = path(QStringLiteral("small.png"));
        QVERIFY(write(m_small, pngOf(QSize(16, 16), Qt::green)));
        m_photo = path(QStringLiteral("photo.jpg"));
        QVERIFY(write(m_photo, jpegOf(QSize(8000, 6000), true)));
    }

    // Killed from outside (a user's kill, the kernel's out-of-memory killer)
    // while it decodes one picture alone: that says nothing of the picture,
    // which is decoded again in a fresh helper and not remembered.
    void killedFromOutsideDuringALoneDecode()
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
        QVERIFY(preview);
        QCOMPARE(preview->originalWidth, 8000.0);
        QVERIFY(!ImageDecoding::knownUndecodable(photo));
        const qint64 next = runningHelper(m_small);
        QVERIFY(next > 0);
        QVERIFY(next != pid);
    }

    // A picture that ends every helper it is decoded in: the pictures in
    // flight beside it, tried again alone, decode; it is tried alone twice,
    // then held to blame, and a request for it still waiting fails untried.
    void aPictureThatEndsHelpersIsBlamedAfterTwoLoneTries()
    {
        const QString log = path(QStringLiteral("culprit.log"));
        const QString culprit = path(QStringLiteral("culprit.png"));
        const QString honest = path(QStringLiteral("honest.png"));
        QVERIFY(write(culprit, "DIE!"));
        QVERIFY(write(honest, "GOOD"));
        qputenv("PARVELA_TEST_LOG", QFile::encodeName(log));
        DecoderClient client(QStringLiteral(PARVELA_STAND_IN_DECODER));
        qunsetenv("PARVELA_TEST_LOG");
        const auto request = requestWithin(QSize(20, 20));
        const QList<QFuture<Picture>> futures{client.submit({culprit, {}}, request), client.submit({honest, {}}, request),
                                              client.submit({honest, {}}, request), client.submit({culprit, {}}, request)};
        QVERIFY(finishAll(futures));
        for (const int i : {0, 3}) {
            QVERIFY(futures.at(i).result().image.isNull());
            QCOMPARE(futures.at(i).result().fault, ImageDecoding::Fault::File);
        }
        for (const int i : {1, 2})
            QCOMPARE(futures.at(i).result().image.size(), QSize(10, 10));
        QFile tries(log);
        QVERIFY(tries.open(QIODevice::ReadOnly));
        // Once beside the others (the helper ends at the first request), then twice alone.
        QCOMPARE(tries.readAll(), QByteArray("DIE!\nDIE!\nDIE!\nGOOD\nGOOD\n"));
    }

    // A decode that failed while others shared the helper's memory is tried
    // again alone, and only a failure alone is the file's; the helper's
    // silence, its failing to start, the file's vanishing are not.
    void onlyTheFilesOwnFaultIsHeldAgainstIt()
    {
        const QString log = path(QStringLiteral("alone.log"));
        const QString starved = path(QStringLiteral("starved.png"));
        QVERIFY(write(starved, "TRYA"));
        qputenv("PARVELA_TEST_LOG", QFile::encodeName(log));
        DecoderClient standIn(QStringLiteral(PARVELA_STAND_IN_DECODER));
        qunsetenv("PARVELA_TEST_LOG");
        const auto request = requestWithin(QSize(20, 20));
        QFuture<Picture> tried = standIn.submit({starved, {}}, request);
        QVERIFY(finishAll({tried}));
        QCOMPARE(tried.result().fault, ImageDecoding::Fault::File);
        QFile tries(log);
        QVERIFY(tries.open(QIODevice::ReadOnly));
        QCOMPARE(tries.readAll(), QByteArray("TRYA\nTRYA\n"));

        DecoderClient missing(path(QStringLiteral("no-such-helper")));
        QFuture<Picture> notStarted = missing.submit({m_small, {}}, request);
        QFuture<Picture> vanished = standIn.submit({path(QStringLiteral("vanished.png")), {}}, request);
        QVERIFY(finishAll({notStarted, vanished}));
        for (const QFuture<Picture> &future : {notStarted, vanished}) {
            QVERIFY(future.result().image.isNull());
            QVERIFY(!future.result().error.isEmpty());
            QCOMPARE(future.result().fault, ImageDecoding::Fault::Elsewhere);
        }
    }

    // Something that is no file is not opened to wait on a writer that never
    // comes (a FIFO), and bytes beyond what the helper could hold are refused
    // before anything is made of them.
    void whatIsNoPictureIsRefusedAtOnce()
    {
        const QString fifo = path(QStringLiteral("fifo.png"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const Picture fromFifo = QCoro::waitFor(
            ImageDecoding::decode(fifo, ImageDecoding::BoundRule::Given, Bound{QSize(20, 20)}));
        QVERIFY(fromFifo.image.isNull());
        QCOMPARE(fromFifo.fault, ImageDecoding::Fault::File);
        const Picture tooMany = QCoro::waitFor(ImageDecoding::decodeBytes(
            QByteArray(ImageDecoding::kBudgetBytes + 1, Qt::Uninitialized), ImageDecoding::BoundRule::ChatPreview));
        QVERIFY(tooMany.image.isNull());
        QCOMPARE(tooMany.fault, ImageDecoding::Fault::File);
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
        auto outcome = std::make_shared<Outcome>();
        QElapsedTimer waited;
        waited.start();
        const qint64 pid = stoppedMidDecode(QSize(400, 300), outcome);
        QVERIFY(pid > 0);
        QTimer tick;
        int ticks = 0;
        tick.callOnTimeout([&] { ++ticks; });
        tick.start(100);
        QVERIFY(QTest::qWaitFor([&] { return outcome->decoded.has_value(); }, kDecodeMs));
        QVERIFY(outcome->decoded->image.isNull());
        QCOMPARE(outcome->decoded->fault, ImageDecoding::Fault::Elsewhere); // a hang says nothing of the picture
        QVERIFY(!ImageDecoding::knownUndecodable(m_photo));
        QVERIFY(waited.elapsed() >= DecoderClient::kHang.count());
        QVERIFY2(ticks >= 10, "the event loop waited for the helper");
        QVERIFY(residentKib(pid) < 0); // gone
        const qint64 next = runningHelper(m_small);
        QVERIFY(next > 0);
        QVERIFY(next != pid);
    }

    // On a loaded machine a decode can go unrun for seconds at a time (here
    // the helper is stopped twice for 4 s, with a short spell of running
    // between): 8 s without a reply is no hang while the helper, in each
    // spell, says it is at work.
    void aSlowDecodeIsNotTakenForAHang()
    {
        auto outcome = std::make_shared<Outcome>();
        QElapsedTimer waited;
        waited.start();
        const qint64 pid = stoppedMidDecode(QSize(4000, 3000), outcome);
        QVERIFY(pid > 0);
        QTest::qWait(4000);
        const qint64 written = writtenBytes(pid);
        QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
        QVERIFY(QTest::qWaitFor([&] { return writtenBytes(pid) != written; }, kDecodeMs));
        QVERIFY2(writtenBytes(pid) > written, "the helper ended when it was let run again");
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        QTest::qWait(4000);
        QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
        QVERIFY(QTest::qWaitFor([&] { return outcome->decoded.has_value(); }, kDecodeMs));
        QVERIFY2(!outcome->decoded->image.isNull(), qPrintable(outcome->decoded->error));
        QVERIFY2(waited.elapsed() > DecoderClient::kHang.count(), "decoded before the second stop");
        QCOMPARE(runningHelper(m_small), pid);
    }

    // Confined once started: no new privileges, a system-call filter, and
    // nothing of the application's open but its socket and the console; it
    // starts with the signals blocked that any child would have blocked.
    void theHelperIsConfined()
    {
        // As a library might leave one open without closing it on exec.
        const QString secret = path(QStringLiteral("secret.txt"));
        QVERIFY(write(secret, "secret"));
        const int leaked = ::open(QFile::encodeName(secret).constData(), O_RDONLY);
        QVERIFY(leaked >= 0);
        sigset_t second;
        sigemptyset(&second);
        sigaddset(&second, SIGUSR2);
        pthread_sigmask(SIG_BLOCK, &second, nullptr);
        DecoderClient client(QStringLiteral(PARVELA_DECODER));
        pthread_sigmask(SIG_UNBLOCK, &second, nullptr);
        QFuture<Picture> small = client.submit({m_small, {}}, requestWithin(QSize(8, 8)));
        QVERIFY(finishAll({small}));
        QVERIFY(!small.result().image.isNull());
        const QList<qint64> pids = client.processIds();
        QCOMPARE(pids.size(), 1);
        QCOMPARE(statusLine(pids.first(), "Seccomp"), QByteArray("2"));
        QCOMPARE(statusLine(pids.first(), "NoNewPrivs"), QByteArray("1"));
        const quint64 blocked = statusLine(pids.first(), "SigBlk").toULongLong(nullptr, 16);
        QVERIFY(blocked & (quint64(1) << (SIGUSR2 - 1)));
        QVERIFY(!(blocked & (quint64(1) << (SIGTERM - 1))));
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pids.first()));
        const QStringList open = fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        QVERIFY(!open.isEmpty());
        for (const QString &fd : open)
            QVERIFY2(QFileInfo(fds.filePath(fd)).symLinkTarget() != secret, qPrintable(fd));
        ::close(leaked);
    }

    void forbiddenCallsEndTheHelper_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("its own input and output") << QStringLiteral("echo") << true;
        QTest::newRow("opening a file") << QStringLiteral("open") << false;
        QTest::newRow("a network socket") << QStringLiteral("socket") << false;
        QTest::newRow("running a program") << QStringLiteral("exec") << false;
    }

    void forbiddenCallsEndTheHelper()
    {
        QFETCH(QString, call);
        QFETCH(bool, allowed);
        QProcess probe;
        probe.start(QStringLiteral(PARVELA_CONFINED_PROBE), {call});
        QVERIFY(probe.waitForStarted());
        probe.write("line\n");
        probe.closeWriteChannel();
        QVERIFY(probe.waitForFinished(30'000));
        if (allowed) {
            QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
            QCOMPARE(probe.exitCode(), 0);
            QCOMPARE(probe.readAllStandardOutput(), QByteArray("line\n"));
        } else {
            QCOMPARE(probe.exitStatus(), QProcess::CrashExit);
            QCOMPARE(probe.exitCode(), SIGSYS);
        }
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
        const Picture notAsked = QCoro::waitFor(ImageDecoding::decode(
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
        DecoderClient client(QStringLiteral(PARVELA_STAND_IN_DECODER));
        ImageDecoding::Wire::Request request;
        request.bound = Bound{QSize(20, 20)};
        QFuture<Picture> first = client.submit({m_small, {}}, request);
        QFuture<Picture> second = client.submit({m_small, {}}, request);
        QVERIFY(QTest::qWaitFor([&] { return first.isFinished() && second.isFinished(); }, kDecodeMs));
        QVERIFY(first.result().image.isNull());
        QVERIFY(second.result().image.isNull());
        qunsetenv("PARVELA_TEST_LIE");
    }
};

QTEST_GUILESS_MAIN(TestDecodingHelper)
#include "test_decoding_helper.moc"
