#include "speaker/ports.h"

#include "runtime/installed_provider.h"

namespace pc {
namespace {
constinit runtime::installed_provider<ports> installed;
}  // namespace

ports& provider() {
  return installed.get();
}

void install(ports& replacement) {
  installed.install(replacement);
}

}  // namespace pc
