/*
 * Shows a text with its links as separate spans and sizes itself to the laid-out text instead of
 * scrolling. A new text or file name goes through rebuild, which finds the links, fills the
 * document and drops old measurements; skipping it would leave links and heights stale. A click
 * carries a link's index back to the list, and from there the address goes to the signal and then
 * to the callback or the opener. Size questions are answered from a cloned document, with the
 * results kept until the next rebuild.
 */
#include "widgets/clickable_text_widget.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QtMath>
#include <algorithm>
#include <exception>
#include <memory>

#include "models/chat_message.h"
#include "platform/clipboard.h"
#include "utils/console.h"

namespace {

// The text controls' own entries, in the toolkit's translations.
QString controlText(const char *source)
{
    // The context is the one Qt files its text controls' strings under; a string without a
    // translation comes back as given.
    return QCoreApplication::translate("QWidgetTextControl", source);
}

} // namespace

ClickableTextWidget::ClickableTextWidget(QString text, Labels::Style style, bool selectable, UrlTap onUrlTap,
                                         QColor urlColor, QWidget *parent)
    : QTextBrowser(parent),
      m_text(std::move(text)),
      m_style(style),
      m_selectable(selectable),
      m_onUrlTap(std::move(onUrlTap)),
      m_urlColor(urlColor)
{
    // With this on, the browser would try to load a clicked anchor as a new document; off, it just
    // emits anchorClicked.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // Qt's default margin would add a border around the text and to the measured height.
    document()->setDocumentMargin(0);
    document()->setUndoRedoEnabled(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts ask heightForWidth only when the policy says so.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl &anchor) {
        // The anchor is the index of the link, never the address itself, so
        // nothing in the text is parsed as a reference.
        bool ok = false;
        // The anchor "#3" has the fragment "3", which picks the fourth link. A fragment that is no
        // number, or lies outside the list, is ignored.
        const int index = anchor.fragment().toInt(&ok);
        if (ok && index >= 0 && index < m_links.size())
            handleUrlTap(m_links.at(index).url);
    });
    rebuild();
}

void ClickableTextWidget::setText(const QString &text)
{
    // An unchanged text keeps the document, and with it the user's selection and the cached
    // heights.
    if (text == m_text)
        return;
    m_text = text;
    rebuild();
}

void ClickableTextWidget::setFileName(const QString &name)
{
    if (name == m_fileName)
        return;
    m_fileName = name;
    rebuild();
}

QList<UrlMatch> ClickableTextWidget::linksIn(const QString &text, const QString &fileName)
{
    static const QRegularExpression kWritten(QStringLiteral("^(?:(?:https?|ftp)://|www\\.)"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression kHostEnd(QStringLiteral("[:/]"));
    QList<QPair<int, int>> names; // where the file name stands in the text
    // An empty name would be found without the search moving on, and the loop would not end.
    if (!fileName.isEmpty()) {
        for (qsizetype at = text.indexOf(fileName); at >= 0; at = text.indexOf(fileName, at + fileName.size()))
            names.append({int(at), int(at + fileName.size())});
    }
    QList<UrlMatch> links;
    for (const UrlMatch &match : UrlUtils::findUrls(text)) {
        const bool inName = std::any_of(names.cbegin(), names.cend(), [&match](const QPair<int, int> &name) {
            return match.start >= name.first && match.end <= name.second;
        });
        if (inName)
            continue;
        if (!kWritten.match(match.originalText).hasMatch()) {
            // Cuts the match at its first colon or slash, so a file extension in the path does not
            // count. "photo.png" has neither: indexOf gives -1, for which left returns the whole
            // string.
            const QString host = match.originalText.left(match.originalText.indexOf(kHostEnd));
            if (ChatMessage::fileTypeOf(host) != QLatin1String("other"))
                continue;
        }
        links.append(match);
    }
    return links;
}

void ClickableTextWidget::rebuild()
{
    QFont font = this->font();
    font.setPixelSize(m_style.pixelSize);
    font.setWeight(QFont::Weight(m_style.weight));
    font.setLetterSpacing(QFont::AbsoluteSpacing, m_style.letterSpacing);
    document()->setDefaultFont(font);

    m_links = linksIn(m_text, m_fileName);
    buildDocument();

    Qt::TextInteractionFlags flags = Qt::LinksAccessibleByMouse;
    if (m_selectable)
        flags |= Qt::TextSelectableByMouse;
    setTextInteractionFlags(flags);
    // Heights, ideal width and the measuring copy all belong to the previous text. They are
    // dropped before updateGeometry, which makes the parent layout ask for sizes again.
    m_heightCache.clear();
    m_idealWidth = -1;
    m_measure.reset();
    updateGeometry();
}

// Spans of the base style between link spans; a text without links is one
// base span. Every span is inserted as text, never parsed as markup.
void ClickableTextWidget::buildDocument()
{
    document()->clear();
    QTextCursor cursor(document());
    QTextCharFormat base;
    base.setForeground(QColor(m_style.colour));
    QTextCharFormat link = base;
    link.setForeground(m_urlColor);
    link.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    link.setUnderlineColor(m_urlColor);
    link.setFontWeight(QFont::Medium);
    link.setAnchor(true);

    int last = 0;
    for (int i = 0; i < m_links.size(); ++i) {
        const UrlMatch &match = m_links.at(i);
        if (match.start > last)
            cursor.insertText(m_text.mid(last, match.start - last), base);
        QTextCharFormat span = link;
        span.setAnchorHref(QStringLiteral("#%1").arg(i));
        cursor.insertText(match.originalText, span);
        last = match.end;
    }
    if (last < m_text.size())
        cursor.insertText(m_text.mid(last), base);

    // Line breaks start new blocks; each takes the line height.
    QTextBlockFormat block;
    // Proportional height is a percentage: a line height of 1.4 becomes 140.
    if (m_style.lineHeight > 0)
        block.setLineHeight(m_style.lineHeight * 100, QTextBlockFormat::ProportionalHeight);
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        QTextCursor(b).setBlockFormat(block);
}

void ClickableTextWidget::handleUrlTap(const QString &url)
{
    // The signal goes out in both cases, before the callback or the opener runs.
    Q_EMIT urlTapped(url);
    if (m_onUrlTap)
        m_onUrlTap(url);
    else
        launchUrl(url);
}

void ClickableTextWidget::launchUrl(const QString &url)
{
    // The returned task is dropped: a QCoro task starts at once and runs on without being awaited.
    openLink(url, m_opener, QStringLiteral("URL启动失败: "));
}

// Static and with its strings taken by value, because the coroutine may resume after the widget is
// gone. The opener is a bare pointer and must outlive the call.
QCoro::Task<> ClickableTextWidget::openLink(QString url, UrlOpener *opener, QString errorPrefix)
{
    // A link nothing opens is told on the console only (openUrl logs the
    // refusal); the text shows nothing of it.
    try {
        co_await UrlUtils::openUrl(url, opener);
    } catch (const std::exception &e) {
        Console::print(errorPrefix + QString::fromUtf8(e.what()));
    }
}

bool ClickableTextWidget::copySelection()
{
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        return false;
    if (!m_clipboard)
        return false;
    // Going through the fragment turns paragraph separators into ordinary newlines, which
    // selectedText would not do.
    const QString selected = cursor.selection().toPlainText();
    QString error;
    if (!m_clipboard->setText(selected, &error)) {
        Console::print(QStringLiteral("[COPY/PASTE] 复制文字失败: ") + error);
        return false;
    }
    return true;
}

QMenu *ClickableTextWidget::buildContextMenu()
{
    // At most one menu stays open. The old one deletes itself on closing, and the guarded pointer
    // then becomes null.
    if (m_menu)
        m_menu->close();
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (m_selectable) {
        QAction *copy = menu->addAction(controlText("&Copy"), this, [this] { copySelection(); });
        // Copy's state is fixed when the menu is built, from the selection at that moment.
        copy->setEnabled(textCursor().hasSelection());
        menu->addAction(controlText("Select All"), this, [this] { selectAll(); });
    }
    // The owner's entries are added even when the text is not selectable, so such a text can still
    // have a menu.
    if (m_menuExtender)
        m_menuExtender(menu);
    // An empty menu will not be shown, so it is deleted here instead of waiting for a close.
    if (menu->isEmpty()) {
        delete menu;
        return nullptr;
    }
    m_menu = menu;
    return menu;
}

void ClickableTextWidget::contextMenuEvent(QContextMenuEvent *event)
{
    // popup returns at once; the menu lives on until it closes.
    if (QMenu *menu = buildContextMenu())
        menu->popup(event->globalPos());
    // Accepted even without a menu, so the event does not go on to the parent widget.
    event->accept();
}

QRect ClickableTextWidget::linkRect(int index) const
{
    if (index < 0 || index >= m_links.size())
        return {};
    // Document positions follow the text's UTF-16 offsets one to one.
    QTextCursor cursor(document());
    // The cursor stands just after the link's first character: for a link starting at 4, at
    // position 5. The result is a strip 4 pixels wide around that edge.
    cursor.setPosition(m_links.at(index).start + 1);
    const QRect r = cursorRect(cursor);
    return QRect(r.left() - 2, r.top(), 4, r.height());
}

QTextDocument *ClickableTextWidget::measureDocument() const
{
    // One copy serves every width asked: the shown document keeps the view's own.
    if (!m_measure)
        m_measure.reset(document()->clone());
    return m_measure.get();
}

int ClickableTextWidget::layoutHeight(int width) const
{
    // A negative text width means no wrapping to QTextDocument, so a width smaller than the
    // margins must not reach it.
    width = std::max(1, width);
    auto cached = m_heightCache.constFind(width);
    if (cached != m_heightCache.constEnd())
        return *cached;
    QTextDocument *measure = measureDocument();
    // The width is set on each cache miss, because sizeHint may have left the shared copy
    // unwrapped.
    measure->setTextWidth(width);
    const int height = qCeil(measure->documentLayout()->documentSize().height());
    m_heightCache.insert(width, height);
    return height;
}

int ClickableTextWidget::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    // With margins of 4 on all sides, a width of 100 lays the text out at 92 and adds 8 to its
    // height.
    return layoutHeight(width - m.left() - m.right()) + m.top() + m.bottom();
}

QSize ClickableTextWidget::sizeHint() const
{
    if (m_idealWidth < 0) {
        QTextDocument *measure = measureDocument();
        measure->setTextWidth(-1);
        // Measured without wrapping, then rounded up with a pixel to spare: 120.3 becomes 122. A
        // value of -1 means not yet measured.
        m_idealWidth = qCeil(measure->idealWidth()) + 1;
    }
    const QMargins m = contentsMargins();
    const int width = m_idealWidth + m.left() + m.right();
    return QSize(width, heightForWidth(width));
}

QSize ClickableTextWidget::minimumSizeHint() const
{
    // One line high and 20 wide, so a layout may squeeze the text far below its preferred width
    // and let it wrap.
    return QSize(20, QFontMetrics(document()->defaultFont()).height());
}

void ClickableTextWidget::resizeEvent(QResizeEvent *event)
{
    QTextBrowser::resizeEvent(event);
    // The hidden scroll bar still holds a position; resetting it keeps the first line at the top
    // after a resize.
    verticalScrollBar()->setValue(0);
}
