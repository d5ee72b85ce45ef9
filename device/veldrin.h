#pragma once
#include "platform/export.h"

// Version of the device module, "major.minor.patch".
extern "C" VELDRIN_API const char* VeldrinVersion();
