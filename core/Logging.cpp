/*
 * Defines lcCore; its debug lines are off unless logging rules enable them.
 */
#include "core/Logging.h"

Q_LOGGING_CATEGORY(lcCore, "kestrova.core", QtCriticalMsg)
