// The test programs link GoogleTest as the system built it, without
// AddressSanitizer (src/platform/sanitizer_defaults.cpp says what follows).
extern "C" {
extern bool tarnwickLinksUninstrumentedCode;
bool tarnwickLinksUninstrumentedCode = true;
}
