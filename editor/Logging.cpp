/*
 * Defines the editor category; messages below critical stay off unless logging rules enable them.
 */
#include "editor/Logging.h"

Q_LOGGING_CATEGORY(lcEditor, "kestrova.editor", QtCriticalMsg)
