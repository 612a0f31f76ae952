#pragma once

#include <embree3/rtcore.h>

// The process-wide embree device, created on first use with the default configuration. Errors that
// embree reports on it are logged.
RTCDevice EmbreeDevice();
