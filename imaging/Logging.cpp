/*
 * Defines the logging category that the imaging code's debug messages use.
 */
#include "imaging/Logging.h"

// Only critical messages show by default; debug output needs a rule enabling this category.
Q_LOGGING_CATEGORY(lcImaging, "kestrova.imaging", QtCriticalMsg)
