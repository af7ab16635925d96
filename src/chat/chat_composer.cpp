/*
 * Keeps the draft of the next message and works out whether it can be sent. Edits to the text or
 * the file list go through recompute, which derives the send flag and emits changed; the memory
 * switch emits it directly. Text the composer sets itself also goes out through textReplaced,
 * while typed text comes in through setText without that signal. An image's thumbnail arrives
 * later from a coroutine that finds the record again by its id. A send copies the draft out and
 * then empties the state.
 */
#include "chat/chat_composer.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include "l10n/app_localizations.h"
#include "models/chat_message.h"
#include "platform/image_decoding.h"

void ChatComposer::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    recompute();
}

void ChatComposer::replaceText(const QString &text)
{
    m_text = text;
    Q_EMIT textReplaced(m_text);
    recompute();
}

void ChatComposer::appendText(const QString &text)
{
    replaceText(m_text + text);
}

void ChatComposer::setMemoryMode(bool on)
{
    if (on == m_memoryMode)
        return;
    m_memoryMode = on;
    Q_EMIT changed();
}

void ChatComposer::addFileToPreview(const QString &path, const QString &name, qint64 size)
{
    AttachmentRecord record;
    record.id = QString::number(m_nextId++);
    record.path = path;
    record.name = name;
    record.size = size;
    record.type = ChatMessage::fileTypeOf(name);
    m_attachments.append(record);
    m_showAttachmentArea = true;
    recompute(true);
    if (record.type == QLatin1String("image"))
        decodeThumbnail(record.id, path);
}

// The pointer leads into the list itself, so use it before the next add, remove, close or take.
const AttachmentRecord *ChatComposer::attachment(const QString &id) const
{
    for (const AttachmentRecord &a : m_attachments) {
        if (a.id == id)
            return &a;
    }
    return nullptr;
}

// Decoded straight to the thumbnail's size by the decoding helper, where it
// may wait for its share of the helper's memory while received pictures
// hold it; nothing here waits.
void ChatComposer::decodeThumbnail(const QString &id, const QString &path)
{
    // The lambda captures nothing, because it is gone once this call returns; its parameters live
    // on in the coroutine's frame.
    [](QPointer<ChatComposer> self, QString id, QString path) -> QCoro::Task<> {
        constexpr int side = kThumbnailSide;
        auto decoding = ImageDecoding::decodeFile(path, {QSize(side, side), Qt::KeepAspectRatio, side});
        QImage thumbnail = co_await std::move(decoding);
        if (!self)
            co_return;
        // By id: the file may have been removed, sent or added again meanwhile.
        for (AttachmentRecord &a : self->m_attachments) {
            if (a.id == id) {
                a.thumbnail = std::move(thumbnail);
                // Leave the loop right after the signal: a slot may change the list being walked.
                Q_EMIT self->thumbnailDecoded(id);
                co_return;
            }
        }
    }(QPointer<ChatComposer>(this), id, path);
}

void ChatComposer::removeFileFromPreview(const QString &id)
{
    m_attachments.removeIf([&](const AttachmentRecord &a) { return a.id == id; });
    m_showAttachmentArea = !m_attachments.isEmpty();
    recompute(true);
}

void ChatComposer::closeAttachmentArea()
{
    m_attachments.clear();
    m_showAttachmentArea = false;
    recompute(true);
}

std::optional<ChatComposer::Draft> ChatComposer::take()
{
    Draft draft{m_text.trimmed(), m_attachments};
    if (draft.text.isEmpty() && draft.attachments.isEmpty())
        return std::nullopt;
    // Files and text are emptied before textReplaced goes out, so its slots already see an empty
    // composer.
    m_attachments.clear();
    m_showAttachmentArea = false;
    m_text.clear();
    Q_EMIT textReplaced(m_text);
    recompute(true);
    return draft;
}

QString ChatComposer::hintText() const
{
    const AppLocalizations l10n = AppLocalizations::of();
    if (!m_attachments.isEmpty())
        return l10n.addDescriptionText();
    return m_memoryMode ? l10n.inputMemoryMessageHintDesktop() : l10n.inputMessageHintDesktop();
}

void ChatComposer::recompute(bool force)
{
    // Two spaces and no file give false. Typing on from "hi" to "hi!" keeps it true, so nothing is
    // emitted.
    const bool canSend = !m_text.trimmed().isEmpty() || !m_attachments.isEmpty();
    if (canSend == m_canSend && !force)
        return;
    m_canSend = canSend;
    Q_EMIT changed();
}
