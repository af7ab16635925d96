/*
 * Prefers an AppError's text() and otherwise decodes what() as UTF-8.
 */
#include "widgets/error_text.h"

#include "utils/app_error.h"

QString errorText(const std::exception &error)
{
    if (const auto *app = dynamic_cast<const AppError *>(&error))
        return app->text();
    return QString::fromUtf8(error.what());
}
