#pragma once
// Shared libraries loaded at run time, for calls a program needs late or never: a library not
// loaded at start costs the process nothing until then.
namespace platform {

// Loads the library and keeps it loaded (unloading one is never safe); nullptr when it cannot be
// loaded. With `global`, libraries loaded after it can use its symbols.
void* load_library(const char* name, bool global = false);

// The address of `symbol` in a loaded library, or nullptr.
void* library_symbol(void* library, const char* symbol);

// The same into a typed function pointer; false when the symbol is missing.
template <class Ptr>
bool load_call(void* library, const char* symbol, Ptr& out) {
    out = reinterpret_cast<Ptr>(library_symbol(library, symbol));
    return out != nullptr;
}

}  // namespace platform
