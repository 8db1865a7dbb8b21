#include "speaker/ports.h"

#include <cstdlib>

namespace pc {
namespace {
ports* installed = nullptr;
}  // namespace

ports& provider() {
  // Every entry point installs a provider before the speaker starts; touching
  // the ports without one is a fault in that entry point.
  if (installed == nullptr) std::abort();
  return *installed;
}

void install(ports& replacement) {
  installed = &replacement;
}

}  // namespace pc
