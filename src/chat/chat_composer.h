#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

// One file waiting in the attachment area.
struct AttachmentRecord {
    QString id; // the composer's own counter: files added together stay apart
    QString path;
    QString name; // shown, and sent with the upload
    qint64 size = 0;
    QString type; // image, video, document, audio or other
    // Images only: a small copy for the area's tile, decoded after the record
    // is in the list; null until then, and when unreadable.
    QImage thumbnail;
};

// What the composer holds: its text, the files waiting to go with the next
// send and the memory switch. The widget draws it and feeds the text in.
class ChatComposer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The longer side of an attachment's thumbnail, in pixels.
    static constexpr int kThumbnailSide = 240;

    const QString &text() const { return m_text; }
    // The field's text changed (typing).
    void setText(const QString &text);
    // The composer changes its text itself (paste, send): the field follows.
    void replaceText(const QString &text);
    void appendText(const QString &text);

    const QList<AttachmentRecord> &attachments() const { return m_attachments; }
    // The waiting file of that id, or null.
    const AttachmentRecord *attachment(const QString &id) const;
    bool showAttachmentArea() const { return m_showAttachmentArea; }
    // Non-blank text or a waiting file.
    bool canSend() const { return m_canSend; }
    bool memoryMode() const { return m_memoryMode; }
    void setMemoryMode(bool on);
    void toggleMemoryMode() { setMemoryMode(!m_memoryMode); }

    // The caller has checked that a regular file of at most the size limit is there.
    // An image's thumbnail follows (thumbnailDecoded); a send does not wait for it.
    void addFileToPreview(const QString &path, const QString &name, qint64 size);
    void removeFileFromPreview(const QString &id);
    // The area's close icon: every file goes, the text stays.
    void closeAttachmentArea();

    struct Draft {
        QString text; // trimmed
        QList<AttachmentRecord> attachments;
    };
    // Takes what is to be sent and empties the composer, or nothing (and no
    // change) when there is neither text nor a file.
    std::optional<Draft> take();

    // The field's hint for the current state.
    QString hintText() const;

Q_SIGNALS:
    // Attachments, the area, canSend or the memory switch changed.
    void changed();
    // The composer set its text; the field shows this now.
    void textReplaced(const QString &text);
    // The decode of that waiting image ended; its record holds the thumbnail,
    // or none when the file gave no picture.
    void thumbnailDecoded(const QString &id);

private:
    // force: announce a change even when canSend stays.
    void recompute(bool force = false);
    // On the decoding threads; lands on the record of that id if it still waits.
    void decodeThumbnail(const QString &id, const QString &path);

    QString m_text;
    QList<AttachmentRecord> m_attachments;
    bool m_showAttachmentArea = false;
    bool m_canSend = false;
    bool m_memoryMode = false;
    quint64 m_nextId = 1;
};
