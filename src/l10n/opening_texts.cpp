#include "l10n/opening_texts.h"

#include "l10n/app_localizations.h"

namespace OpeningTexts {

QString fileRefusalReason(UrlOpener::FileRefusal refusal)
{
    const AppLocalizations t = AppLocalizations::of();
    switch (refusal) {
    case UrlOpener::FileRefusal::missing:
        return t.fileNotExists();
    case UrlOpener::FileRefusal::noApplication:
        // The desktop names no application for files of this type.
        break;
    }
    return t.unsupportedFileType();
}

} // namespace OpeningTexts
