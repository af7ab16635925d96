#pragma once

#include <QString>
#include <exception>

// How an error joins a snack bar or a console line: "Exception: " and the
// message for the services' own errors, the error's own text otherwise.
QString errorText(const std::exception &error);
