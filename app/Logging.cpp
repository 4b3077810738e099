/*
 * Defines the log categories; QtWarningMsg leaves their debug and info output off.
 */
#include "Logging.h"

Q_LOGGING_CATEGORY(lcDevice, "orvik.device", QtWarningMsg)
Q_LOGGING_CATEGORY(lcJob, "orvik.job", QtWarningMsg)
Q_LOGGING_CATEGORY(lcApp, "orvik.app", QtWarningMsg)
