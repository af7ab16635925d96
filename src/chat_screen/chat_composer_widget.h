#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPlainTextEdit>
#include <QWidget>
#include <optional>

#include "widgets/app_icons.h"

class ChatComposer;
class QHBoxLayout;
class QLabel;
class QVariantAnimation;
struct AttachmentRecord;

// The composer's text field: Enter without Shift asks to send and inserts
// nothing, Shift+Enter breaks the line, and a paste (key or menu) is handed
// to the composer instead of inserting. An input method's commit is text like
// any other and never sends.
class ComposerTextField : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit ComposerTextField(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The placeholder, cut with an ellipsis where the field is too narrow for it.
    void setHint(const QString &hint);

Q_SIGNALS:
    void sendRequested();
    void pasteRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // One to four lines, growing with the text.
    void fitHeight();
    void fitHint();

    QString m_hint;
};

// A round button with one glyph, 36 px across unless given, painted by
// itself (no style sheet: it also floats over the message rows).
class RoundIconButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit RoundIconButton(AppIcon icon, QWidget *parent = nullptr, int diameter = 36);

    // ground: the circle's fill; border: a ring, when valid. Animated over
    // `animateMs` when it is above 0.
    void setLook(QColor ground, QColor glyph, QColor border = QColor(), int animateMs = 0);
    void setGlyph(AppIcon icon);
    AppIcon glyph() const { return m_icon; }
    QColor ground() const { return m_ground; }
    QColor glyphColour() const { return m_glyph; }

    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AppIcon m_icon;
    int m_diameter;
    QColor m_ground = Qt::transparent;
    QColor m_glyph = Qt::black;
    QColor m_border;
    QColor m_fromGround, m_fromGlyph, m_toGround, m_toGlyph;
    QVariantAnimation *m_animation;
};

// One waiting file of the attachment area: its picture or type icon, name,
// size and a red ✕.
class AttachmentTile : public QWidget
{
    Q_OBJECT
public:
    AttachmentTile(const AttachmentRecord &record, QWidget *parent = nullptr);

    QString attachmentId() const { return m_id; }
    QAbstractButton *removeButton() const { return m_remove; }
    // The picture arrives after the tile is built; until then the type's icon.
    void setThumbnail(const QImage &thumbnail);
    bool showsPicture() const;
    // The glyph shown when there is no picture.
    static AppIcon iconFor(const QString &type);

Q_SIGNALS:
    void removeRequested(const QString &id);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_id;
    QString m_type;
    QImage m_thumbnail;
    QLabel *m_name;
    QLabel *m_size;
    QAbstractButton *m_remove;
};

// The files waiting to be sent, above the input row.
class AttachmentArea : public QWidget
{
    Q_OBJECT
public:
    explicit AttachmentArea(ChatComposer &composer, QWidget *parent = nullptr);

    void refresh();
    QLabel *header() const { return m_header; }
    QAbstractButton *closeButton() const { return m_close; }
    QList<AttachmentTile *> tiles() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ChatComposer &m_composer;
    QLabel *m_header;
    QAbstractButton *m_close;
    QWidget *m_row;
    QHBoxLayout *m_rowLayout;
};

// The bottom strip of the chat: the attachment area, then the options
// button, the text field, the memory switch and the send button.
class ChatComposerWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ChatComposerWidget(ChatComposer &composer, QWidget *parent = nullptr);

    ComposerTextField *field() const { return m_field; }
    RoundIconButton *optionsButton() const { return m_options; }
    RoundIconButton *memoryButton() const { return m_memory; }
    RoundIconButton *sendButton() const { return m_send; }
    AttachmentArea *attachmentArea() const { return m_area; }

    // The composer's red while the memory switch is on, else the accent.
    static QColor accentFor(bool memoryMode);

Q_SIGNALS:
    // The send button or Enter; the composer's content is to be sent.
    void sendRequested();
    void optionsRequested();
    void pasteRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void applyFieldLook(const QColor &text, const QColor &hint);

    ChatComposer &m_composer;
    AttachmentArea *m_area;
    RoundIconButton *m_options;
    ComposerTextField *m_field;
    RoundIconButton *m_memory;
    RoundIconButton *m_send;
    QColor m_fieldFill;
    std::optional<bool> m_lookApplied; // the memory mode the field's look was made for
    bool m_settingText = false;
};
