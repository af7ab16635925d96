/*
 * Checks barcode decoding on generated images, then the controller that reads camera frames and
 * reports codes. Frames travel from a fake source through the controller to its detected signal,
 * and frameRead marks the end of a read even when nothing is reported. The tests use that
 * difference to tell a skipped frame from one that was read without news. The last test covers a
 * failed start, the torch and the stopped state.
 */
#include <QSignalSpy>
#include <QtTest>

#include "platform/qr_decoder.h"
#include "platform/qr_scanner_controller.h"
#include "qr_images.h"
#include "support/fake_frame_source.h"

using namespace std::chrono_literals;

namespace {

// The source is declared first because the controller's initialiser takes it, and members are
// built in declaration order.
struct Scanner
{
    FakeFrameSource *source = new FakeFrameSource();
    QrScannerController controller;
    QList<QStringList> reports;

    explicit Scanner(QrScannerOptions options) : controller(options, source)
    {
        QObject::connect(&controller, &QrScannerController::detected, &controller,
                         [this](const QStringList &codes) { reports << codes; });
        controller.start();
    }

    // Hands in one frame and waits for its read to end.
    bool pushAndRead(const QImage &frame)
    {
        // The spy must exist before the push, or the signal of a read that ends inside push()
        // would be missed and the wait would run its full ten seconds.
        QSignalSpy read(&controller, &QrScannerController::frameRead);
        source->push(frame);
        // A read may end before push() returns.
        return !read.isEmpty() || read.wait(10000);
    }
};

} // namespace

class TestQrScanner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsGeneratedCodes()
    {
        const QString invitation = QStringLiteral(R"({"type":"parvela_group_join","joinCode":"AB12CD34"})");
        QCOMPARE(decodeBarcodes(qrImage(invitation), true), QStringList{invitation});
        QCOMPARE(decodeBarcodes(qrImage(QStringLiteral("二维码 text")), true), QStringList{QStringLiteral("二维码 text")});
        QVERIFY(decodeBarcodes(QImage(200, 200, QImage::Format_RGB32), true).isEmpty());
        QVERIFY(decodeBarcodes(QImage(), false).isEmpty());
        // A line barcode is read only when every format is asked for.
        QVERIFY(decodeBarcodes(code128Image(QStringLiteral("LINE42")), true).isEmpty());
        QCOMPARE(decodeBarcodes(code128Image(QStringLiteral("LINE42")), false), QStringList{QStringLiteral("LINE42")});
    }

    void oneBatchPerTimeout()
    {
        Scanner s({.qrOnly = true, .noDuplicates = false, .detectionTimeout = 200ms});
        QCOMPARE(s.source->frameInterval(), 200ms);
        const QImage a = qrImage(QStringLiteral("AAAA1111"));
        QSignalSpy reads(&s.controller, &QrScannerController::frameRead);
        // Frames within the timeout (or while a read runs) are not read.
        for (int i = 0; i < 5; ++i)
            s.source->push(a);
        QCOMPARE(s.controller.lastFrame(), a);
        QTRY_COMPARE(s.reports.size(), 1);
        // Five pushes led to one read.
        QCOMPARE(reads.size(), 1);
        // 250 ms outlasts the 200 ms timeout, so the next frame is due again. With noDuplicates
        // off, the same code then makes a second report.
        QTest::qWait(250);
        QVERIFY(s.pushAndRead(a));
        QCOMPARE(s.reports.size(), 2);
    }

    void sameCodeNotTwiceInARow()
    {
        Scanner s({.qrOnly = true, .noDuplicates = true, .detectionTimeout = 0ms});
        const QImage a = qrImage(QStringLiteral("AAAA1111"));
        const QImage b = qrImage(QStringLiteral("BBBB2222"));
        const QImage blank(320, 320, QImage::Format_RGB32);
        // Traced: a is reported, the second a is dropped, the blank frame reports nothing and does
        // not forget a, so the third a is dropped too. Then b is reported, its repeat is dropped,
        // and the last a counts as new because b came between. Seven reads give three reports.
        for (const QImage &frame : {a, a, blank, a, b, b, a})
            QVERIFY(s.pushAndRead(frame));
        QCOMPARE(s.reports, (QList<QStringList>{{"AAAA1111"}, {"BBBB2222"}, {"AAAA1111"}}));
    }

    void startFailureAndTorch()
    {
        auto *source = new FakeFrameSource();
        source->setStartError(QStringLiteral("No camera found"));
        QrScannerController controller({}, source);
        QVERIFY_THROWS_EXCEPTION(QrScannerError, controller.start());
        QCOMPARE(controller.error(), std::optional<QString>(QStringLiteral("No camera found")));
        QVERIFY(!controller.isRunning());
        // No torch: switching does nothing.
        QCOMPARE(controller.torchState(), TorchState::unavailable);
        controller.toggleTorch();
        QCOMPARE(controller.torchState(), TorchState::unavailable);

        source->setStartError(QString());
        source->setTorchAvailable(true);
        // A controller whose start has thrown can be started again, and the torch then becomes
        // usable.
        controller.start();
        controller.toggleTorch();
        QCOMPARE(controller.torchState(), TorchState::on);
        controller.toggleTorch();
        QCOMPARE(controller.torchState(), TorchState::off);
        // Stopped, frames are not looked at.
        QList<QStringList> reports;
        connect(&controller, &QrScannerController::detected, this, [&](const QStringList &c) { reports << c; });
        controller.stop();
        controller.processFrame(qrImage(QStringLiteral("AAAA1111")));
        QVERIFY(reports.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestQrScanner)
#include "test_qr_scanner.moc"
