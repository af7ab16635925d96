#pragma once

class QLayout;

// Takes every item out of the layout; widgets are hidden and deleted later
// (a click being delivered to one may still be on the stack).
void clearLayout(QLayout *layout);
