// sonolist-render: a VOC file through sonolist's emulated PC speaker, into a
// WAV file, faster than real time.
#include "render/render_program.h"

int main(int argc, char** argv) {
  return render_program::run(argc, argv);
}
