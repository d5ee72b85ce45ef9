/*
 * Exports the module's version string from its build-time version macro.
 */
#include "device/veldrin.h"

extern "C" const char* VeldrinVersion() { return QUILLON_VERSION_STRING; }
