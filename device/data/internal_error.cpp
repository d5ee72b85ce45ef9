/*
 * Keeps one process-wide error handler behind a mutex and builds the report text.
 * ReportInternalError hands that text to the handler, or prints it to stderr when none is set.
 */
#include "device/data/internal_error.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex g_lock;
InternalErrorHandler g_handler;
}  // namespace

InternalErrorHandler SetInternalErrorHandler(InternalErrorHandler handler) {
  std::lock_guard<std::mutex> hold(g_lock);
  InternalErrorHandler old = std::move(g_handler);
  g_handler = std::move(handler);
  return old;
}

CString FormatInternalError(const char* source, int line) {
  return CString::Formatted(
      "Internal error of Quillon occured.\nFile: %s\nLine: %d\n\nPlease mail us the bug report.\n\n"
      "It is highly recommended to restart the application",
      source ? source : "", line);
}

void ReportInternalError(const char* source, int line) {
  CString text = FormatInternalError(source, line);
  InternalErrorHandler handler;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // The handler is copied under the lock and called after it is released, so a handler may
    // install another handler without deadlocking.
    handler = g_handler;
  }
  if (handler) {
    handler(text);
    return;
  }
  std::fprintf(stderr, "%s\n", text.ToUtf8().c_str());
}
