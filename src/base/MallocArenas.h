// How the C library's allocator is set up for the viewer's threads, in one place, so that what
// runs a bake or a build outside the application (the benches) meets the same allocator.
#pragma once

// Two arenas for all threads. With one per thread (up to eight a core), what a window's render
// and build threads freed stays spread over arenas that a trim cannot empty: each window of a
// large model opened and closed kept about 25 MB (four arenas: 45 MB over 14 windows). With one
// arena, the scene build of a model of many meshes (embree allocates as it builds each one) spent
// half its time waiting for the arena's lock. Call before any other thread allocates; false when
// the C library refuses it.
bool BoundMallocArenas();
