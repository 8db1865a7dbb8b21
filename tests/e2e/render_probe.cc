// sonolist-render with a WAV limit of one second of samples, so that the
// end-to-end tests reach the limit without writing 4 GiB.
#include "render/host_run.h"

int main(int argc, char** argv) {
  return render::run_on_host(argc, argv, 48000);
}
