#pragma once

#include <QString>

#include "platform/url_opener.h"

// What a "cannot open" notice gives as its reason when the desktop did not
// open a file, in the current table's language.
namespace OpeningTexts {

QString fileRefusalReason(UrlOpener::FileRefusal refusal);

} // namespace OpeningTexts
