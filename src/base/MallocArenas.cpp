/*
 * Caps the C library's malloc arenas at two; true when accepted.
 */
#include "base/MallocArenas.h"

#include <malloc.h>

bool BoundMallocArenas() {
    return mallopt(M_ARENA_MAX, 2) == 1;
}
