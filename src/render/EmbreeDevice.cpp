#include "render/EmbreeDevice.h"

#include "base/Log.h"

#include <new>
#include <stdexcept>

namespace {

const char* ErrorName(RTCError code) {
    switch (code) {
        case RTC_ERROR_NONE:
            return "none";
        case RTC_ERROR_UNKNOWN:
            return "unknown error";
        case RTC_ERROR_INVALID_ARGUMENT:
            return "invalid argument";
        case RTC_ERROR_INVALID_OPERATION:
            return "invalid operation";
        case RTC_ERROR_OUT_OF_MEMORY:
            return "out of memory";
        case RTC_ERROR_UNSUPPORTED_CPU:
            return "unsupported processor";
        case RTC_ERROR_CANCELLED:
            return "cancelled";
    }
    return "error";
}

void LogEmbreeError(void*, RTCError code, const char* message) {
    Log("embree: %s: %s", ErrorName(code), message ? message : "");
}

struct DeviceHolder {
    RTCDevice device = nullptr;
    DeviceHolder() {
        device = rtcNewDevice(nullptr);
        if (!device) {
            // Nothing can be rendered without it, but the viewer and its other windows go on: the
            // caller's work fails, and the next call tries again.
            const RTCError error = rtcGetDeviceError(nullptr);
            Log("embree: cannot create a device: %s", ErrorName(error));
            if (error == RTC_ERROR_OUT_OF_MEMORY)
                throw std::bad_alloc();
            throw std::runtime_error("no embree device");
        }
        rtcSetDeviceErrorFunction(device, LogEmbreeError, nullptr);
    }
    ~DeviceHolder() { rtcReleaseDevice(device); }
};

}  // namespace

RTCDevice EmbreeDevice() {
    static DeviceHolder holder;
    return holder.device;
}
