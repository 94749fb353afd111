// The program version: a build setting, "0.2.4" unless the build says otherwise.
#include "core/app_paths.h"

#ifndef TSD_VERSION
#error "TSD_VERSION is a build setting"
#endif

namespace core {

const char* const kVersion = TSD_VERSION;

}  // namespace core
