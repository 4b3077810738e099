// The program's log categories. Warnings show by default; for a bug report, turn on the details
// with QT_LOGGING_RULES="orvik.*=true".
#pragma once

#include <QLoggingCategory>

// Opening the cooler and the device check's exchanges.
Q_DECLARE_LOGGING_CATEGORY(lcDevice)
// The flash job: the package it looked at, its checks and the upload.
Q_DECLARE_LOGGING_CATEGORY(lcJob)
// The program's own machinery: start-up and the hand-over between its threads.
Q_DECLARE_LOGGING_CATEGORY(lcApp)
