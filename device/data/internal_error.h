#pragma once
// The internal-error report: a consistency failure inside the contact code
// (or the application) is shown to the user with the source name and line,
// and the program carries on. The front end installs a handler that shows
// the text its own way; without one the text goes to stderr.
//
// Thread rules: any thread may report; the handler is called on the
// reporting thread, outside any lock of this module, and must not block on
// the user-interface thread.
#include <functional>

#include "platform/cstring.h"
#include "platform/export.h"

using InternalErrorHandler = std::function<void(const CString& message)>;

// Installs `handler` (an empty function restores the stderr default) and
// returns the one it replaces.
VELDRIN_API InternalErrorHandler SetInternalErrorHandler(InternalErrorHandler handler);

// The full text shown for `source` and `line`.
VELDRIN_API CString FormatInternalError(const char* source, int line);

// Reports and returns; callers then go on with their documented fallback.
VELDRIN_API void ReportInternalError(const char* source, int line);
