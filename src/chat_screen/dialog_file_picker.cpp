/*
 * Turns a file dialog and a camera overlay, both driven by signals, into results a coroutine can
 * wait for. Each coroutine connects the events that end its dialog to a local Done object,
 * suspends on the signal Done emits, and then reads local variables the slots have filled in. Done
 * is also the context of the slots that write to those locals, so the connections end with the
 * coroutine frame. An empty optional means the user backed out, while camera trouble is raised as
 * AppError.
 */
#include "chat_screen/dialog_file_picker.h"

#include <QCamera>
#include <QCoro/QCoroSignal>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QVideoWidget>

#include "l10n/app_localizations.h"
#include "utils/app_error.h"
#include "widgets/navigator.h"

namespace {
// Fires once, when the watched object finishes or goes away.
class Done : public QObject
{
    Q_OBJECT
public:
    // Only the first call emits. A closing dialog can report finished and then destroyed, and the
    // second report must not wake anyone again.
    void fire()
    {
        if (!m_fired) {
            m_fired = true;
            Q_EMIT fired();
        }
    }
    // Lets a caller check before it waits, because a signal emitted before the await began would
    // not be seen.
    bool hasFired() const { return m_fired; }
Q_SIGNALS:
    void fired();

private:
    bool m_fired = false;
};

// Photos live in one private folder for the whole run; the sent copy goes to the file cache.
QString photoFolder()
{
    // Created on the first call and removed with its contents when the static is destroyed at
    // exit, so a photo path must not be kept beyond the run.
    static QTemporaryDir dir;
    return dir.path();
}
} // namespace

QString DialogFilePicker::nameFilter(Kind kind)
{
    const AppLocalizations t = AppLocalizations::of();
    switch (kind) {
    case Kind::image:
        return FilePicker::nameFilter(kind, t.image());
    case Kind::video:
        return FilePicker::nameFilter(kind, t.video());
    case Kind::audio:
        return FilePicker::nameFilter(kind, t.audio());
    case Kind::any:
        // Kind::any has no title of its own and takes the document title below the switch.
        break;
    }
    return FilePicker::nameFilter(kind, t.document());
}

QCoro::Task<std::optional<FilePicker::PickedFile>> DialogFilePicker::pickFile(Kind kind)
{
    auto *dialog = new QFileDialog(m_parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(nameFilter(kind));
    QPointer<QFileDialog> guard(dialog);
    Done done;
    QObject::connect(dialog, &QFileDialog::finished, &done, &Done::fire);
    // Covers a dialog that is destroyed along with its parent, without finished; the coroutine
    // would otherwise wait for ever.
    QObject::connect(dialog, &QObject::destroyed, &done, &Done::fire);
    QStringList chosen;
    QObject::connect(dialog, &QFileDialog::filesSelected, &done, [&chosen](const QStringList &files) { chosen = files; });
    dialog->open();
    // If open() has already ended the dialog, the signal is past and waiting for it would never
    // return.
    if (!done.hasFired())
        co_await qCoro(&done, &Done::fired);
    // Nothing was selected, either because the dialog was cancelled or because it was destroyed.
    if (chosen.isEmpty())
        co_return std::nullopt;
    const QString path = chosen.first();
    co_return PickedFile{path, QFileInfo(path).fileName()};
}

QCoro::Task<std::optional<QString>> CameraPhotoCapture::takePhoto()
{
    const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
    if (cameras.isEmpty())
        throw AppError(QStringLiteral("没有可用的相机"));
    Navigator *navigator = Navigator::of(m_context);
    if (!navigator)
        throw AppError(QStringLiteral("无法打开相机"));
    QCameraDevice chosen = QMediaDevices::defaultVideoInput();
    // The loop has no break, so the last back-facing camera wins: with front, back A and back B,
    // back B is chosen. Without one, the default input stays.
    for (const QCameraDevice &camera : cameras) {
        if (camera.position() == QCameraDevice::BackFace)
            chosen = camera;
    }

    auto *overlay = new QWidget;
    overlay->setMinimumSize(480, 400);
    auto *layout = new QVBoxLayout(overlay);
    auto *viewfinder = new QVideoWidget(overlay);
    layout->addWidget(viewfinder, 1);
    auto *buttons = new QHBoxLayout;
    auto *cancel = new QPushButton(AppLocalizations::of().cancel(), overlay);
    auto *shoot = new QPushButton(AppLocalizations::of().takePhoto(), overlay);
    buttons->addWidget(cancel);
    buttons->addStretch();
    buttons->addWidget(shoot);
    layout->addLayout(buttons);
    auto *camera = new QCamera(chosen, overlay);
    auto *capture = new QImageCapture(overlay);
    auto *session = new QMediaCaptureSession(overlay);
    session->setCamera(camera);
    session->setImageCapture(capture);
    session->setVideoOutput(viewfinder);
    // Held through a QPointer since the route may be gone by the time the wait ends.
    QPointer<DialogRoute> route = navigator->showDialog(overlay);

    Done done;
    QString saved;
    QString failure;
    QObject::connect(overlay, &QObject::destroyed, &done, &Done::fire);
    QObject::connect(cancel, &QPushButton::clicked, &done, &Done::fire);
    QObject::connect(camera, &QCamera::errorOccurred, &done, [&](QCamera::Error, const QString &text) {
        failure = text;
        done.fire();
    });
    QObject::connect(capture, &QImageCapture::imageSaved, &done, [&](int, const QString &path) {
        saved = path;
        done.fire();
    });
    QObject::connect(capture, &QImageCapture::errorOccurred, &done,
                     [&](int, QImageCapture::Error, const QString &text) {
                         failure = text;
                         done.fire();
                     });
    // Pressing the button does not end the wait; imageSaved or errorOccurred does, once the
    // capture has run. The millisecond time in the name keeps successive shots apart.
    QObject::connect(shoot, &QPushButton::clicked, capture, [capture] {
        capture->captureToFile(photoFolder() + QStringLiteral("/IMG_")
                               + QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(".jpg"));
    });
    camera->start();
    co_await qCoro(&done, &Done::fired);
    if (route)
        route->close();
    // A reported failure outranks a saved path, so it is tested first.
    if (!failure.isEmpty())
        throw AppError(failure);
    // Neither a failure nor a file: the user cancelled or the overlay was destroyed.
    if (saved.isEmpty())
        co_return std::nullopt;
    co_return saved;
}

#include "dialog_file_picker.moc"
