/*
 * Fills a page with one centred, wrapped message that names the location it was given.
 */
#include "router/path_error_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "l10n/app_localizations.h"

PathErrorPage::PathErrorPage(const QString &location, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pathErrorPage"));
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(AppLocalizations::of().pathError(location), this);
    label->setObjectName(QStringLiteral("pathErrorText"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // The message contains the location as it came, so plain text keeps markup in it from being
    // rendered.
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
}
