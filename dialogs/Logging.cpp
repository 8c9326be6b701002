/*
 * Defines the dialogs' logging category, on by default only for critical messages.
 */
#include "dialogs/Logging.h"

Q_LOGGING_CATEGORY(lcDialogs, "kestrova.dialogs", QtCriticalMsg)
