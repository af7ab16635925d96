#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// Where the desktop keeps the user's photos and videos. Linux has no photo
// library: a picture goes into the XDG pictures folder and a video into the
// XDG videos folder, each under "Parvela".
class PhotoLibrary
{
public:
    enum class Kind { image, video };

    struct Result
    {
        QString path;  // where the file now is, on success
        QString error; // empty on success
        bool ok() const { return error.isEmpty(); }
    };

    virtual ~PhotoLibrary() = default;

    // Keeps a copy of the file at path under name (an outside name: cut to a
    // bare name, never overwriting).
    virtual QCoro::Task<Result> save(QString path, QString name, Kind kind) = 0;
};

class FolderPhotoLibrary : public PhotoLibrary
{
public:
    // The folder for a kind: the XDG pictures or videos folder with "Parvela".
    static QString folderFor(Kind kind);

    QCoro::Task<Result> save(QString path, QString name, Kind kind) override;
};
