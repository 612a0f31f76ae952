#pragma once

// What makes the next scene build fail, as a process out of memory or threads meets it on the
// render thread: an allocation of the build, a thread it starts, embree's own allocation, the
// decode of a texture. The render tests' seam injects it (RenderTestSeam::InjectBuildFault); the
// window tests reach it through theirs.

enum class BuildFault {
    Allocation,
    Thread,
    EmbreeAllocation,
    TextureDecode
};
