// What the sanitizers' runtimes do by default in a sanitized build, compiled
// into every program, so that a program started without the test runner's
// environment (by the doctor, by a browser) behaves the same. Apple's
// AddressSanitizer cannot detect leaks and aborts every process that asks
// it to.
extern "C" {

const char* __asan_default_options();
const char* __ubsan_default_options();

// True in a program that links code built without AddressSanitizer: the
// test programs, which link the system's GoogleTest (tests/uninstrumented.cpp
// defines it). Apple's libc++ marks the unused capacity of a vector for
// AddressSanitizer, but only in code built with it: a vector that GoogleTest
// grows and our instrumented code reads looks overrun where it is not. In
// those programs, and only on Apple (libstdc++ marks nothing unless asked),
// that one check is off; the host and the tool keep it.
__attribute__((weak)) bool tarnwickLinksUninstrumentedCode = false;

const char* __asan_default_options() {
#if defined(__APPLE__)
  return tarnwickLinksUninstrumentedCode ? "abort_on_error=1:detect_container_overflow=0"
                                         : "abort_on_error=1";
#else
  return "detect_leaks=1:abort_on_error=1";
#endif
}

const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

}  // extern "C"
