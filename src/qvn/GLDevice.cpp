#include "qvn/GLDevice.h"

#include <cstdio>
#include <cstdlib>

namespace qvn {
namespace {
GLDevice* gDevice = nullptr;
}

void SetGLDevice(GLDevice* device) {
    gDevice = device;
}

GLDevice& GetGLDevice() {
    if (!gDevice) {
        std::fputs("qvn: drawing needs an installed GL device (qvn::InstallOpenGLDevice)\n", stderr);
        std::abort();
    }
    return *gDevice;
}

}  // namespace qvn
