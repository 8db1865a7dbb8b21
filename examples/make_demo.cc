// Writes the bundled demo file: `make_demo OUTPUT.voc`.
#include <cstdio>

#include "dosio/dos_services.h"
#include "examples/demo_voc.h"
#include "host/host_dos.h"
#include "runtime/failure.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_demo OUTPUT.voc\n", stderr);
    return 1;
  }
  host::dos_services services;
  // write_demo creates and writes its file through the installed DOS services, so this has to come
  // first.
  dos::install(services);
  try {
    demo::write_demo(argv[1]);
  } catch (const runtime::failure& failed) {
    // Only runtime::failure becomes a message and exit code 1; other exceptions leave main.
    std::fprintf(stderr, "make_demo: %s: %s\n", argv[1], failed.what());
    return 1;
  }
  return 0;
}
