/*
 * Hands the process to run_app, which returns here only when a running instance has taken over
 * this start.
 */
#include "app/startup.h"

int main() { return app::run_app(); }
