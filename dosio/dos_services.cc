#include "dosio/dos_services.h"

#include <cstdlib>

namespace dos {
namespace {
services* installed = nullptr;
}  // namespace

services& provider() {
  // Every entry point installs a provider before any unit starts; calling a
  // service without one is a fault in that entry point.
  if (installed == nullptr) std::abort();
  return *installed;
}

void install(services& replacement) {
  installed = &replacement;
}

}  // namespace dos
