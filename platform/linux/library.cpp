/*
 * Loads shared libraries with all undefined symbols resolved at once, so a missing one fails the
 * load rather than a later call.
 */
#include "platform/library.h"

#include <dlfcn.h>

namespace platform {

void* load_library(const char* name, bool global) {
    return ::dlopen(name, RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
}

void* library_symbol(void* library, const char* symbol) { return library ? ::dlsym(library, symbol) : nullptr; }

}  // namespace platform
