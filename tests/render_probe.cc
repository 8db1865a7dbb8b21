// sonolist-render with a WAV limit of one second of samples, so that the
// end-to-end tests can reach the limit without writing 4 GiB.
#include "render/render_program.h"

int main(int argc, char** argv) {
  return render_program::run(argc, argv, 48000);
}
