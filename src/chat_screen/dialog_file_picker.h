#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/file_picker.h"

// The file picker as the toolkit's file dialog, opened window-modal and
// awaited (no nested loop), and the camera as an overlay with a viewfinder.
class DialogFilePicker : public FilePicker
{
public:
    explicit DialogFilePicker(QWidget *parent) : m_parent(parent) { }
    QCoro::Task<std::optional<PickedFile>> pickFile(Kind kind) override;
    // The dialog's name filter, titled in the current language.
    static QString nameFilter(Kind kind);

private:
    QPointer<QWidget> m_parent;
};

class CameraPhotoCapture : public PhotoCapture
{
public:
    explicit CameraPhotoCapture(QWidget *context) : m_context(context) { }
    // Raises AppError when the system has no camera.
    QCoro::Task<std::optional<QString>> takePhoto() override;

private:
    QPointer<QWidget> m_context;
};
