// sonolist-render: a VOC file through sonolist's emulated PC speaker, into a
// WAV file, faster than real time. The host's providers under the frame.
#include "render/host_run.h"

int main(int argc, char** argv) {
  return render::run_on_host(argc, argv);
}
