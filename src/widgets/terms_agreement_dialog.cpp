/*
 * Asks for agreement to the terms and the privacy policy. The constructor builds the check box,
 * the line with two links and the buttons, then starts loading both texts. Changes of the
 * agreement go through setAgreed(), and updateAgreeButton() derives the button's state from
 * m_agreed and m_saving. Agreeing stores the flag and, after a short wait, runs the caller's
 * action; disagreeing ends the application. A link opens a viewer built from the parsed text. The
 * page behind is blurred while the dialog is open, and more strongly under the viewer.
 */
#include "widgets/terms_agreement_dialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QGraphicsBlurEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "l10n/app_localizations.h"
#include "models/terms_markup.h"
#include "platform/preference_keys.h"
#include "storage/local_storage_service.h"
#include "theme/app_theme.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/time_scale.h"
#include "widgets/app_icons.h"
#include "widgets/busy_button.h"
#include "widgets/labels.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar_host.h"
#include "widgets/soft_shadow.h"
#include "widgets/spinner.h"
#include "widgets/widget_factories.h"

using namespace std::chrono_literals;

namespace {

// Returns a reference to a static inside the function, so the test setter can assign through it
// and rejectAgreements() sees the same value. It is empty until set, which leaves the real exit in
// use.
std::function<void(int)> &exitHook()
{
    static std::function<void(int)> hook;
    return hook;
}

// Shared by all dialogs in the process, like exitHook(). While it is empty, the system locale
// picks the language.
QString &localeOverride()
{
    static QString name;
    return name;
}

// Reads a whole file from the Qt resources as UTF-8. A file that can't be opened throws instead of
// giving an empty string, so the caller can tell a failure from an empty document.
QString readAsset(const QString &path)
{
    QFile file(QStringLiteral(":/") + path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Unable to load asset: ") + path);
    return QString::fromUtf8(file.readAll());
}

QString linkStyle()
{
    return QStringLiteral("color: %1; text-decoration: underline; font-weight: 500;").arg(AppTheme::cssColour(AppTheme::accent));
}

// Joins the spans into one rich-text paragraph. Marked spans look like links but are no anchors,
// so clicking them opens nothing.
QString paragraphHtml(const QList<TermsMarkup::Span> &spans)
{
    QString html;
    for (const TermsMarkup::Span &span : spans) {
        // Each text is escaped, so characters such as < and & in the document show as written and
        // can't become tags.
        if (span.marked)
            html += QStringLiteral("<span style=\"%1\">%2</span>").arg(linkStyle(), span.text.toHtmlEscaped());
        else
            html += span.text.toHtmlEscaped();
    }
    // The percent sign in 140% survives, because arg() replaces a percent sign only when a place
    // number follows it.
    return QStringLiteral("<div style=\"line-height: 140%;\">%1</div>").arg(html);
}

QLabel *bodyText(const QString &text, QWidget *parent)
{
    return Labels::make(text, {.pixelSize = 13, .colour = AppTheme::textDocumentMuted, .wordWrap = true, .lineHeight = 1.4},
                        parent);
}

// The heading's bar: 4 x 20 in the accent colour, corners of radius 2.
class HeadingBar : public QWidget
{
public:
    explicit HeadingBar(QWidget *parent) : QWidget(parent) { setFixedSize(4, 20); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(AppTheme::accent));
        p.drawRoundedRect(rect(), 2, 2);
    }
};

// The bullet's dot: 4 x 4, the accent at alpha 153, 6 below the line's top.
class BulletDot : public QWidget
{
public:
    explicit BulletDot(QWidget *parent) : QWidget(parent) { setFixedSize(4, 10); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(AppTheme::bulletDot));
        p.drawEllipse(QRectF(0, 6, 4, 4));
    }
};

// The document viewer's card: white at 95 %, a faint white border, a soft shadow.
class ViewerCard : public QWidget
{
public:
    explicit ViewerCard(QWidget *parent = nullptr) : QWidget(parent)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        // The margin is clear space around the card where the shadow is drawn: a card of 400 x 600
        // makes a widget of 448 x 648.
        setMaximumSize(400 + 2 * kMargin, 600 + 2 * kMargin);
    }
    static constexpr int kMargin = 24;
    QSize sizeHint() const override { return QSize(400 + 2 * kMargin, 600 + 2 * kMargin); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF card = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
        paintSoftShadow(p, card, 20, Qt::black, 0.1, 30, 10);
        p.setPen(QPen(QColor::fromRgba(AppTheme::viewerCardEdge), 1));
        p.setBrush(QColor::fromRgba(AppTheme::viewerCardFill));
        p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
    }
};

// The viewer's header: the accent shading to 80 % from top left to bottom right, top corners rounded.
class ViewerHeader : public QWidget
{
public:
    explicit ViewerHeader(QWidget *parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, width(), height());
        g.setColorAt(0, QColor::fromRgba(AppTheme::accent));
        g.setColorAt(1, AppTheme::viewerHeaderFade());
        QPainterPath path;
        const QRectF r(rect());
        // Runs from the bottom left up and round to the bottom right. Each quadTo() uses the
        // square corner as its control point, which rounds the top corners over 20 to match the
        // card; the bottom ones stay square, where the text begins.
        path.moveTo(r.left(), r.bottom());
        path.lineTo(r.left(), r.top() + 20);
        path.quadTo(r.left(), r.top(), r.left() + 20, r.top());
        path.lineTo(r.right() - 20, r.top());
        path.quadTo(r.right(), r.top(), r.right(), r.top() + 20);
        path.lineTo(r.right(), r.bottom());
        path.closeSubpath();
        p.fillPath(path, g);
    }
};

} // namespace

TermsAgreementDialog::TermsAgreementDialog(LocalStorageService *storage, std::function<void()> onAccepted,
                                           QWidget *parent)
    : DialogCard(400, 20, parent), m_storage(storage), m_onAccepted(std::move(onAccepted))
{
    setObjectName(QStringLiteral("termsAgreementDialog"));
    const AppLocalizations t = AppLocalizations::of();
    auto *column = new QVBoxLayout(body());
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    column->addWidget(Labels::make(t.agreementTitle(), {.pixelSize = 22, .weight = 700, .colour = AppTheme::textDocument,
                                                       .wordWrap = true},
                                   body()));
    column->addSpacing(16);
    column->addWidget(Labels::make(t.welcomeMessage(), {.pixelSize = 15, .colour = AppTheme::textDocumentMuted, .wordWrap = true,
                                                       .lineHeight = 1.5},
                                   body()));
    column->addSpacing(24);

    auto *line = new QHBoxLayout();
    line->setSpacing(12);
    m_check = new QCheckBox(body());
    m_check->setObjectName(QStringLiteral("termsCheckBox"));
    m_check->setCursor(Qt::PointingHandCursor);
    m_check->setStyleSheet(QStringLiteral("QCheckBox::indicator { width: 20px; height: 20px; border-radius: 4px;"
                                          " border: 2px solid %1; background: white; }"
                                          "QCheckBox::indicator:checked { border: 2px solid %2; background: %2;"
                                          " image: none; }")
                               .arg(AppTheme::cssColour(AppTheme::checkboxBorder), AppTheme::cssColour(AppTheme::accent)));
    m_check->setFixedSize(24, 24);
    // Reached by a click on the box and also by setChecked() inside setAgreed(); the comparison
    // there ends the loop.
    connect(m_check, &QCheckBox::toggled, this, [this](bool on) { setAgreed(on); });
    line->addWidget(m_check, 0, Qt::AlignTop);
    const QString link = QStringLiteral("<a href=\"%1\" style=\"%2\">%3</a>");
    m_line = new QLabel(body());
    m_line->setObjectName(QStringLiteral("termsAgreementLine"));
    m_line->setWordWrap(true);
    m_line->setTextFormat(Qt::RichText);
    // Links react to the mouse, but the text can't be selected, so a click on the plain words is
    // free to toggle the box.
    m_line->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    m_line->setCursor(Qt::PointingHandCursor);
    QFont lineFont = m_line->font();
    lineFont.setPixelSize(14);
    m_line->setFont(lineFont);
    // The link template is filled by one arg() call with three values, which replaces them
    // together, so a percent sign in a translated title isn't taken for a place mark. The words
    // "terms" and "privacy" are not addresses but keys that the linkActivated handler compares.
    m_line->setText(QStringLiteral("<div style=\"line-height: 150%; color: %1;\">%2 %3 %4 %5</div>")
                        .arg(AppTheme::cssColour(AppTheme::textDocumentMuted), t.iAgreeTo().toHtmlEscaped(),
                             link.arg(QStringLiteral("terms"), linkStyle(), t.termsOfService().toHtmlEscaped()),
                             t.and_().toHtmlEscaped(),
                             link.arg(QStringLiteral("privacy"), linkStyle(), t.privacyPolicy().toHtmlEscaped())));
    m_line->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(AppTheme::cssColour(AppTheme::textDocumentMuted)));
    // Qt also sends this signal with an empty string when the pointer leaves a link, so
    // m_hoveredLink tells eventFilter() whether the pointer is over a link.
    connect(m_line, &QLabel::linkHovered, this, [this](const QString &l) { m_hoveredLink = l; });
    // The titles and texts are looked up at the click, not when the line is built, because
    // loadAgreementTexts() fills the texts later.
    connect(m_line, &QLabel::linkActivated, this, [this](const QString &l) {
        const AppLocalizations tt = AppLocalizations::of();
        if (l == QLatin1String("terms"))
            showAgreementDocument(tt.termsOfService(), m_termsText);
        else
            showAgreementDocument(tt.privacyPolicy(), m_privacyText);
    });
    // The label handles the mouse itself, so the dialog has to watch its events to catch clicks on
    // the plain words.
    m_line->installEventFilter(this);
    line->addWidget(m_line, 1);
    column->addLayout(line);
    column->addSpacing(24);

    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(16);
    m_disagree = new QPushButton(t.disagree(), body());
    m_disagree->setObjectName(QStringLiteral("termsDisagree"));
    m_disagree->setCursor(Qt::PointingHandCursor);
    m_disagree->setMinimumHeight(48);
    m_disagree->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: none;"
                                             " border-radius: 12px; font-size: 16px; font-weight: 500; }"
                                             "QPushButton:hover { background: %2; }")
                                  .arg(AppTheme::cssColour(AppTheme::textSecondary),
                                       AppTheme::cssColour(AppTheme::dismissButtonHover)));
    connect(m_disagree, &QPushButton::clicked, this, &TermsAgreementDialog::rejectAgreements);
    m_agree = new BusyButton(t.agree(), 12, 0.38, body());
    m_agree->setObjectName(QStringLiteral("termsAgree"));
    m_agree->setMinimumHeight(48);
    connect(m_agree, &QPushButton::clicked, this, [this] { acceptAgreements(); });
    buttons->addWidget(m_disagree, 1);
    buttons->addWidget(m_agree, 1);
    column->addLayout(buttons);
    // Needs m_agree to exist, and gives the button its first state from the two flags.
    updateAgreeButton();

    loadAgreementTexts();
}

TermsAgreementDialog::~TermsAgreementDialog()
{
    // Takes the blur off if the dialog is destroyed while the page still has it. Setting a null
    // effect deletes the installed one, and does nothing when there is none.
    if (m_blurredPage)
        m_blurredPage->setGraphicsEffect(nullptr);
}

void TermsAgreementDialog::setExitForTesting(std::function<void(int)> exit)
{
    exitHook() = std::move(exit);
}

void TermsAgreementDialog::setPlatformLocaleForTesting(const QString &name)
{
    localeOverride() = name;
}

TermsAgreementDialog::Texts TermsAgreementDialog::readAgreementTexts(const QString &platformLocaleName)
{
    // Chinese locales such as zh_CN get the "zh" files; the others, de_DE for example, get the
    // English ones.
    const QString language = platformLocaleName.startsWith(QLatin1String("zh")) ? QStringLiteral("zh")
                                                                                 : QStringLiteral("en");
    Texts texts;
    texts.privacy = readAsset(QStringLiteral("assets/privacy_policy_%1.txt").arg(language));
    texts.terms = readAsset(QStringLiteral("assets/terms_of_service_%1.txt").arg(language));
    return texts;
}

QCoro::Task<> TermsAgreementDialog::loadAgreementTexts()
{
    // The dialog can be destroyed while the coroutine waits. The guarded pointer then turns null,
    // and the check after the wait keeps members from being touched.
    QPointer<TermsAgreementDialog> self(this);
    // Shortly after the dialog opens, as a read of the bundle would be.
    co_await TimeScale::sleep(0ms);
    if (!self)
        co_return;
    try {
        // Both files are read before either member is set, so a failure in one replaces both texts
        // with the messages below and never leaves a mixed pair.
        const Texts texts = readAgreementTexts(localeOverride().isEmpty() ? QLocale::system().name() : localeOverride());
        m_privacyText = texts.privacy;
        m_termsText = texts.terms;
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("Error loading agreement texts: ") + AppError::textOf(e));
        m_privacyText = QStringLiteral("Privacy Policy content could not be loaded.");
        m_termsText = QStringLiteral("Terms of Service content could not be loaded.");
    }
    // Sent after a failure too, so a listener learns that loading has ended, not that it
    // succeeded.
    Q_EMIT textsLoaded();
}

// Keeps the flag, the box and the button in step, whichever of them the change came from. A click
// on the line calls setAgreed(true), which checks the box; its toggled signal calls
// setAgreed(true) again, and that inner call finds the box already checked and goes no further.
void TermsAgreementDialog::setAgreed(bool agreed)
{
    m_agreed = agreed;
    if (m_check->isChecked() != agreed)
        m_check->setChecked(agreed);
    updateAgreeButton();
}

void TermsAgreementDialog::updateAgreeButton()
{
    // While saving, the button stays disabled even if the box is toggled, so a second save can't
    // be started from it.
    m_agree->setEnabled(m_agreed && !m_saving);
    m_agree->setBusy(m_saving);
}

// Stores the acceptance and then hands over to the caller. m_saving goes up before the first wait,
// so a second call returns at the top while one is under way.
QCoro::Task<> TermsAgreementDialog::acceptAgreements()
{
    if (!m_agreed || m_saving)
        co_return;
    QPointer<TermsAgreementDialog> self(this);
    m_saving = true;
    updateAgreeButton();
    try {
        // A missing storage and a failed write take the same path: the throw leads to the handler
        // below, which frees the button and shows the error.
        if (!m_storage || !m_storage->setBool(PreferenceKey::termsAccepted, true))
            throw AppError(QStringLiteral("Failed to save agreement status"));
        // The flag is already stored here, so a dialog that closes during the wait leaves the
        // acceptance saved, though the caller's action isn't run.
        co_await TimeScale::sleep(300ms);
        if (!Navigator::isMounted(self))
            co_return;
        // Saving stays on: the caller's action closes the dialog.
        if (m_onAccepted)
            m_onAccepted();
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("Error saving agreement status: ") + AppError::textOf(e));
        // Checked again, since the caller's action may have closed the dialog before it threw.
        // Only after this are members used.
        if (!Navigator::isMounted(self))
            co_return;
        m_saving = false;
        updateAgreeButton();
        if (SnackBarHost *host = SnackBarHost::of(this))
            host->showSnackBar(AppLocalizations::of().errorSavingAgreement());
    }
}

void TermsAgreementDialog::rejectAgreements()
{
    // A test's hook takes the place of the exit, so the process under test goes on running.
    if (exitHook()) {
        exitHook()(0);
        return;
    }
    QCoreApplication::exit(0);
}

bool TermsAgreementDialog::eventFilter(QObject *watched, QEvent *event)
{
    // A click on the line outside its two links toggles the box.
    if (watched == m_line && event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // A release over a link is left to the label, which opens the document. The event is
        // passed on in both cases, so the label still gets it.
        if (mouse->button() == Qt::LeftButton && m_hoveredLink.isEmpty())
            setAgreed(!m_agreed);
    }
    return DialogCard::eventFilter(watched, event);
}

// Draws the card in its own fill and doesn't call the base class's painting.
void TermsAgreementDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(AppTheme::termsCardFill));
    p.drawRoundedRect(QRectF(body()->geometry()), 20, 20);
}

void TermsAgreementDialog::showEvent(QShowEvent *event)
{
    DialogCard::showEvent(event);
    // May run at each show; blurOwnerPage() returns early once it has a page, so effects don't
    // pile up.
    blurOwnerPage();
}

// Finds the route that shows this dialog and blurs the page that opened it. Without a navigator,
// or when no route matches, the page stays sharp and the dialog works as before.
void TermsAgreementDialog::blurOwnerPage()
{
    if (m_blurredPage)
        return;
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        return;
    for (DialogRoute *route : navigator->dialogs()) {
        // A page that already has an effect is skipped, because a widget holds one effect at a
        // time and setting another would delete the first.
        if (route->content() != this || !route->ownerPage() || route->ownerPage()->graphicsEffect())
            continue;
        auto *blur = new QGraphicsBlurEffect();
        // A radius of about twice the sigma.
        blur->setBlurRadius(10);
        route->ownerPage()->setGraphicsEffect(blur);
        m_blurredPage = route->ownerPage();
        // The callback holds its own guarded pointer and not the dialog, so it can run after
        // either of them has gone.
        QPointer<QWidget> page = m_blurredPage;
        route->onClosed(route->ownerPage(), [page](const QVariant &) {
            if (page)
                page->setGraphicsEffect(nullptr);
        });
    }
}

// Builds the viewer and shows it as a further dialog over this one. Returns its route, or null
// when the dialog has no navigator.
DialogRoute *TermsAgreementDialog::showAgreementDocument(const QString &title, const QString &text)
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        return nullptr;
    auto *card = new ViewerCard();
    card->setObjectName(QStringLiteral("agreementViewer"));
    auto *outer = new QVBoxLayout(card);
    outer->setContentsMargins(ViewerCard::kMargin, ViewerCard::kMargin, ViewerCard::kMargin, ViewerCard::kMargin);
    outer->setSpacing(0);
    auto *header = new ViewerHeader(card);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 20, 12, 20);
    headerRow->setSpacing(12);
    const bool privacy = title.contains(QLatin1String("Privacy"));
    QWidget *iconBox = makeIconTile(privacy ? AppIcon::privacy : AppIcon::description, 36, 20, 8,
                                    QColor::fromRgba(AppTheme::headerIconTile), Qt::white, header);
    iconBox->setObjectName(privacy ? QStringLiteral("viewerPrivacyIcon") : QStringLiteral("viewerDocumentIcon"));
    headerRow->addWidget(iconBox);
    QLabel *titleLabel = Labels::make(title, {.pixelSize = 18, .weight = 700, .colour = AppTheme::textInverse, .wordWrap = true},
                                      header);
    titleLabel->setObjectName(QStringLiteral("viewerTitle"));
    headerRow->addWidget(titleLabel, 1);
    QPushButton *close = makeIconButton(AppIcon::close, Qt::white, QString(), header, 20);
    close->setObjectName(QStringLiteral("viewerClose"));
    headerRow->addWidget(close);
    outer->addWidget(header);

    auto *scroll = new QScrollArea(card);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the viewport's width, so the labels wrap to it; with the horizontal bar
    // off, only vertical scrolling remains.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    QWidget *content = buildFormattedContent(text);
    content->setObjectName(QStringLiteral("viewerContent"));
    content->setContentsMargins(20, 20, 20, 20);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    DialogOptions options;
    // Counts the clear margin on both sides, 448 in all, so that the visible card can reach its
    // full 400.
    options.maxWidth = 400 + 2 * ViewerCard::kMargin;
    QPointer<DialogRoute> route = navigator->showDialog(card, options);
    // The card is the connection's context, so it ends with the card. The guarded route makes a
    // click after the route has gone do nothing.
    connect(close, &QPushButton::clicked, card, [route] {
        if (route)
            route->close();
    });
    // The viewer's backdrop: the page below blurred more while it is open.
    if (auto *blur = m_blurredPage ? qobject_cast<QGraphicsBlurEffect *>(m_blurredPage->graphicsEffect()) : nullptr) {
        blur->setBlurRadius(20);
        // The effect belongs to the page and may be deleted before the viewer closes; the guarded
        // pointer then skips the reset. Otherwise the radius goes from 20 back to the 10 set by
        // blurOwnerPage().
        QPointer<QGraphicsBlurEffect> held(blur);
        route->onClosed(this, [held](const QVariant &) {
            if (held)
                held->setBlurRadius(10);
        });
    }
    return route;
}

// Turns the parsed blocks into one column of labels. The layout's own spacing is 0 and each block
// adds its space above and below, so neighbours add up: two plain paragraphs lie 4 + 8 = 12 apart,
// and 4 + 12 + 8 = 24 with a gap block between them.
QWidget *TermsAgreementDialog::buildFormattedContent(const QString &text, QWidget *parent)
{
    auto *content = new QWidget(parent);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Keeps short documents at the top when the scroll area stretches the content to its full
    // height.
    column->setAlignment(Qt::AlignTop);
    for (const TermsMarkup::Block &block : TermsMarkup::parse(text)) {
        switch (block.kind) {
        case TermsMarkup::Block::Kind::gap:
            column->addSpacing(12);
            break;
        case TermsMarkup::Block::Kind::heading: {
            column->addSpacing(16);
            auto *row = new QHBoxLayout();
            // The bar's 4 plus 12 puts the heading's text at 16, in line with the indent of terms
            // and bullets below it.
            row->setSpacing(12);
            row->addWidget(new HeadingBar(content), 0, Qt::AlignVCenter);
            QLabel *heading = Labels::make(block.text, {.pixelSize = 16, .weight = 700, .colour = AppTheme::textDocument,
                                                        .wordWrap = true},
                                           content);
            heading->setObjectName(QStringLiteral("markupHeading"));
            row->addWidget(heading, 1);
            column->addLayout(row);
            column->addSpacing(8);
            break;
        }
        case TermsMarkup::Block::Kind::term: {
            column->addSpacing(8);
            auto *box = new QVBoxLayout();
            // The indent covers the term and its definition, which share this inner column and
            // stand 4 apart.
            box->setContentsMargins(16, 0, 0, 0);
            box->setSpacing(4);
            QLabel *term = Labels::make(block.text, {.pixelSize = 14, .weight = 600, .colour = AppTheme::accent,
                                                     .wordWrap = true},
                                        content);
            term->setObjectName(QStringLiteral("markupTerm"));
            box->addWidget(term);
            QLabel *definition = bodyText(block.definition, content);
            definition->setObjectName(QStringLiteral("markupDefinition"));
            box->addWidget(definition);
            column->addLayout(box);
            column->addSpacing(4);
            break;
        }
        case TermsMarkup::Block::Kind::bullet: {
            column->addSpacing(4);
            auto *row = new QHBoxLayout();
            row->setContentsMargins(16, 0, 0, 0);
            // Bullet text starts at 16 + 4 + 12 = 32, and wrapped lines keep to that edge, since
            // the dot is a widget of its own in the row.
            row->setSpacing(12);
            row->addWidget(new BulletDot(content), 0, Qt::AlignTop);
            QLabel *bullet = bodyText(block.text, content);
            bullet->setObjectName(QStringLiteral("markupBullet"));
            row->addWidget(bullet, 1);
            column->addLayout(row);
            column->addSpacing(4);
            break;
        }
        case TermsMarkup::Block::Kind::marked: {
            column->addSpacing(8);
            // Built by hand and not with bodyText(), because its spans need rich text; the size of
            // 13 and the colour match the plain paragraphs.
            auto *paragraph = new QLabel(content);
            paragraph->setObjectName(QStringLiteral("markupParagraph"));
            paragraph->setWordWrap(true);
            paragraph->setTextFormat(Qt::RichText);
            QFont f = paragraph->font();
            f.setPixelSize(13);
            paragraph->setFont(f);
            paragraph->setStyleSheet(
                QStringLiteral("QLabel { color: %1; }").arg(AppTheme::cssColour(AppTheme::textDocumentMuted)));
            paragraph->setText(paragraphHtml(block.spans));
            column->addWidget(paragraph);
            column->addSpacing(4);
            break;
        }
        case TermsMarkup::Block::Kind::plain: {
            column->addSpacing(8);
            QLabel *plain = bodyText(block.text, content);
            plain->setObjectName(QStringLiteral("markupPlain"));
            column->addWidget(plain);
            column->addSpacing(4);
            break;
        }
        // Adds neither a widget nor space, so such a block leaves no trace in the column.
        case TermsMarkup::Block::Kind::nothing:
            break;
        }
    }
    return content;
}
