// The one provider of an interface that the units call: the program's main(),
// or a test, installs it before any unit starts and keeps it alive for as long
// as it stays installed. Installing another replaces it.
#pragma once

#include <cstdlib>

namespace runtime {

template <typename Interface>
class installed_provider {
 public:
  // A unit that calls a service before its entry point installed a provider
  // shows a fault in that entry point, so it ends the program at once.
  Interface& get() const {
    if (installed_ == nullptr) std::abort();
    return *installed_;
  }
  void install(Interface& replacement) { installed_ = &replacement; }

 private:
  Interface* installed_ = nullptr;
};

}  // namespace runtime
