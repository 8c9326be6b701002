#pragma once
// The editor layer's logging category, "kestrova.editor". Its messages (a debug line where a
// picture or file is refused, a warning where a write fails) are off by default; turn them on
// with QT_LOGGING_RULES="kestrova.*=true" (or "kestrova.editor.debug=true").

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcEditor)
