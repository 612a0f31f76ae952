/*
 * Keeps the installed device in one file-local pointer; SetGLDevice replaces it, and GetGLDevice
 * checks it before handing it out.
 */
#include "qvn/GLDevice.h"

#include "base/Check.h"

namespace qvn {
namespace {
GLDevice* gDevice = nullptr;
}

void SetGLDevice(GLDevice* device) {
    gDevice = device;
}

GLDevice& GetGLDevice() {
    LR_CHECK(gDevice, "qvn: drawing needs an installed GL device (qvn::InstallOpenGLDevice)");
    return *gDevice;
}

}  // namespace qvn
