#pragma once
// The device module is built with hidden symbols; only what carries
// VELDRIN_API is visible to the application that links it.
#if defined(VELDRIN_BUILDING)
#define VELDRIN_API __attribute__((visibility("default")))
#else
#define VELDRIN_API __attribute__((visibility("default")))
#endif
