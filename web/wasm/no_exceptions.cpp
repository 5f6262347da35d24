// WebAssembly here has no exception handling: the files built with
// -fexceptions (for their try blocks, whose handlers are dropped) may still
// name the C++ runtime's throw, which the system's library, built without
// exceptions, does not hold. A throw ends the module, as the library's own
// do (a failed allocation among them).
#include <cstddef>
#include <cstdlib>

extern "C" void* __cxa_allocate_exception(std::size_t) { std::abort(); }
extern "C" void __cxa_throw(void*, void*, void (*)(void*)) { std::abort(); }
