/*
 * Hands the whole run to core::run_app and returns its result as the exit status.
 */
#include "core/startup.h"

int main() { return core::run_app(); }
