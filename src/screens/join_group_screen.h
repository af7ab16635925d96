#pragma once

#include "screens/placeholder_page.h"

// The page on which a group is joined by its code.
// For now only its frame.
class JoinGroupScreen : public PlaceholderPage
{
    Q_OBJECT
public:
    explicit JoinGroupScreen(QWidget *parent = nullptr);
};
