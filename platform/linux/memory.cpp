/*
 * Asks the C library to return unused heap memory to the system.
 */
#include "platform/memory.h"

#include <malloc.h>

namespace platform {

void release_free_memory() { ::malloc_trim(0); }

}  // namespace platform
