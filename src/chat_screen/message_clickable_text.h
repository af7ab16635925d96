#pragma once

#include <QWidget>

#include "widgets/clickable_text_widget.h"

class QAbstractButton;

// The text of a chat bubble: a ClickableTextWidget in a box 120 high while
// collapsed. A long text (200 UTF-16 units or more, or taller than the box at
// its width) gets a fade over the box's bottom and a control to expand it.
class MessageClickableText : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kCollapsedHeight = 120;
    static constexpr int kFadeHeight = 25;
    static constexpr int kLongTextUnits = 200;
    static constexpr int kControlGap = 6;

    MessageClickableText(QString text, bool isMemory, bool hasFile, QWidget *parent = nullptr);

    // The rule: long by length alone, or because the laid-out text does not fit the box.
    static bool isTextTooLong(const QString &text, int layoutHeight);
    // The rule at the view's current width.
    bool isTextTooLong() const;
    QColor getUrlColor() const;
    QColor textColor() const;

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    // Another text in the same look (a recycled bubble): shown collapsed.
    void setText(const QString &text);
    // The message's file name, for a file message: never shown as a link.
    void setFileName(const QString &name) { m_text->setFileName(name); }

    ClickableTextWidget *textView() const { return m_text; }
    // The expand/collapse control; hidden while the text is not long.
    QAbstractButton *toggleControl() const;
    // The fade over the collapsed box; hidden unless long and collapsed.
    QWidget *fade() const;

    void setUrlOpener(UrlOpener *opener);
    void setClipboard(Clipboard *clipboard) { m_text->setClipboard(clipboard); }
    void setMenuExtender(ClickableTextWidget::MenuExtender extender) { m_text->setMenuExtender(std::move(extender)); }
    // Opens the link; an error, like a link nothing opens, is told on the
    // console only: the text shows nothing of it.
    void handleUrlTap(const QString &url);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void expandedChanged(bool expanded);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Layout
    {
        int textHeight;
        int boxHeight;
        bool isLong;
        int total;
    };
    Layout layoutFor(int width) const;
    void place();
    void refreshControl();
    void ensurePieces();
    QString controlLabel() const;
    bool onAccentFill() const;
    QSize controlSize() const;

    bool m_isMemory;
    bool m_hasFile;
    bool m_expanded = false;
    UrlOpener *m_opener = nullptr;
    QWidget *m_box;
    ClickableTextWidget *m_text;
    QWidget *m_fade = nullptr;
    QAbstractButton *m_control = nullptr;
    mutable QString m_controlSizeLabel;
    mutable QFont m_controlSizeFont;
    mutable QSize m_controlSize;
};
