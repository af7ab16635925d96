#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

// The system's file picker for one file, behind a seam that tests replace.
class FilePicker
{
public:
    enum class Kind { image, video, audio, any };

    struct PickedFile {
        QString path;
        QString name;
    };

    virtual ~FilePicker() = default;
    // Nothing when the user cancels; raises AppError when no picker can open.
    virtual QCoro::Task<std::optional<PickedFile>> pickFile(Kind kind) = 0;

    // The extensions offered for a kind (images and videos: those the chat
    // recognises by name).
    static QStringList extensions(Kind kind);
    // The picker's name filter under a title, e.g. "Images (*.jpg *.png)".
    static QString nameFilter(Kind kind, const QString &title);
};

// A camera that takes one photo into a file.
class PhotoCapture
{
public:
    virtual ~PhotoCapture() = default;
    // The photo's path, nothing when the user cancels; raises AppError where
    // there is no camera.
    virtual QCoro::Task<std::optional<QString>> takePhoto() = 0;
};
