#pragma once

#include "screens/placeholder_page.h"

// The settings page over the home window.
// For now only its frame.
class SettingsScreen : public PlaceholderPage
{
    Q_OBJECT
public:
    explicit SettingsScreen(QWidget *parent = nullptr);
};
