#pragma once

#include <embree3/rtcore.h>

// The process-wide embree device, created on first use with the default configuration. Errors that
// embree reports on it are logged. When it cannot be made, the call throws (std::bad_alloc when
// embree is out of memory) and a later call tries again.
RTCDevice EmbreeDevice();
