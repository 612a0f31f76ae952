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
        // A large build's tree grows in blocks of up to 2 MiB, each made under a lock while its first
        // page is faulted in and cleared: with one block slot, which embree picks for trees under
        // about 80 MB, every builder thread waits for that page in turn. A slot per thread (up to
        // 8) lets them fault their blocks side by side, for at most a partly used block per slot.
        device = rtcNewDevice("alloc_num_main_slots=8");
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
