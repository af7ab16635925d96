#pragma once

#include <QJsonObject>

// The conversation filter passed between the chat screen and the home screen:
// `type` (0 all, 1 text, 2 image, 3 video, 4 document) and `searchKeyword`.
using MessageFilterParams = QJsonObject;
