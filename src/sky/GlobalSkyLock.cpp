/*
 * Get hands out a single instance, built on its first call.
 */
#include "sky/GlobalSkyLock.h"

namespace sky {

GlobalSkyLock& GlobalSkyLock::Get() {
    static GlobalSkyLock lock;
    return lock;
}

}  // namespace sky
