// The window tests' build faults, made by the render tests' seam on the adapter's renderer object.

#include "RendererTestSeam.h"

#include "RenderTestSeam.h"
#include "app/LumaroamRenderer.h"

void RendererTestSeam::InjectBuildFault(LumaroamRenderer& adapter, BuildFault fault) {
    RenderTestSeam::InjectBuildFault(*adapter.renderer_, fault);
}
