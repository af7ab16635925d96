#pragma once

#include <QColor>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTextBrowser>
#include <functional>
#include <memory>

#include "utils/url_utils.h"
#include "widgets/labels.h"

class Clipboard;
class QMenu;
class UrlOpener;

// A text whose links are underlined, clickable spans. The document is built
// span by span as plain text, so markup in a message shows as written.
// Links never navigate the view: a click calls onUrlTap, or, without one,
// opens the link in the application that owns it (UrlUtils::openUrl).
//
//     auto *view = new ClickableTextWidget(text, style, true, {}, QColor(AppTheme::accent));
//     view->setMenuExtender([](QMenu *menu) { menu->addAction(...); });
class ClickableTextWidget : public QTextBrowser
{
    Q_OBJECT
public:
    using UrlTap = std::function<void(const QString &url)>;
    using MenuExtender = std::function<void(QMenu *menu)>;

    ClickableTextWidget(QString text, Labels::Style style, bool selectable, UrlTap onUrlTap, QColor urlColor,
                        QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    // The file name of a file message whose text this is: never a link.
    QString fileName() const { return m_fileName; }
    void setFileName(const QString &name);
    bool selectable() const { return m_selectable; }
    QColor urlColor() const { return m_urlColor; }
    // The links of the text, in order (empty for a text without links).
    const QList<UrlMatch> &links() const { return m_links; }
    // What UrlUtils::findUrls finds but a match that names a file: one within
    // the file name given, or one written with neither a scheme nor "www."
    // whose host ends in the extension of a file type the chat knows
    // ("photo.png", "r2.pdf").
    static QList<UrlMatch> linksIn(const QString &text, const QString &fileName = {});

    // Collaborators for copying and opening, given by the owner; without one
    // nothing is copied or opened.
    void setClipboard(Clipboard *clipboard) { m_clipboard = clipboard; }
    void setUrlOpener(UrlOpener *opener) { m_opener = opener; }
    // Entries the owner adds below Copy and Select all (a bubble's file and delete entries).
    void setMenuExtender(MenuExtender extender) { m_menuExtender = std::move(extender); }

    // The context menu: Copy and Select all for a selectable text, then the
    // owner's entries. Null when there is nothing to offer.
    QMenu *buildContextMenu();
    // Copies the selection as plain text; false without one or without a clipboard.
    bool copySelection();
    void handleUrlTap(const QString &url);
    // Opens the link through UrlUtils::openUrl; an error is logged after errorPrefix.
    static QCoro::Task<> openLink(QString url, UrlOpener *opener, QString errorPrefix);
    // The view's own rectangle of the n-th link's first character (for tests and tools).
    QRect linkRect(int index) const;

    // Height of the laid-out text at a width.
    int layoutHeight(int width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void urlTapped(const QString &url);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void buildDocument();
    void launchUrl(const QString &url);
    QTextDocument *measureDocument() const;

    QString m_text;
    QString m_fileName;
    Labels::Style m_style;
    bool m_selectable;
    UrlTap m_onUrlTap;
    QColor m_urlColor;
    QList<UrlMatch> m_links;
    Clipboard *m_clipboard = nullptr;
    UrlOpener *m_opener = nullptr;
    MenuExtender m_menuExtender;
    QPointer<QMenu> m_menu;
    mutable QHash<int, int> m_heightCache;
    mutable int m_idealWidth = -1;
    mutable std::unique_ptr<QTextDocument> m_measure;
};
