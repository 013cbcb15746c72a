#pragma once

#include <QLoggingCategory>

// Each provider says what failed and why (an X error's code, a D-Bus error's name) in a logging
// category of its own, silent unless turned on:
//   QT_LOGGING_RULES='quillbay.*=true' quillbay          every provider
//   QT_LOGGING_RULES='quillbay.atspi=true' quillbay      one of them
// Declare the category in the provider's .cpp with QUILLBAY_LOGGING_CATEGORY(lcAtspi, "quillbay.atspi")
// and write with qCDebug(lcAtspi) for a step, qCWarning(lcAtspi) for a failure.
#define QUILLBAY_LOGGING_CATEGORY(name, id) Q_LOGGING_CATEGORY(name, id, QtFatalMsg)
