#pragma once
// The dialogs layer's logging category, "kestrova.dialogs". Its messages (a debug line where a
// picture or file is refused, a warning where a write fails) are off by default; turn them on
// with QT_LOGGING_RULES="kestrova.*=true" (or "kestrova.dialogs.debug=true").

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDialogs)
