#pragma once

// The shared free functions in one include: dates, orientation, time, identifiers, strings, images.

#include "base/BitmapFile.h"
#include "base/CString.h"
#include "base/Geometry.h"
#include "base/JulianDay.h"
#include "base/SystemTime.h"
#include "base/UUIDString.h"
#include "base/VectorTypes.h"
