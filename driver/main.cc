// sonolist: lists and plays a Creative Voice File. The host's providers under
// the program frame.
#include "dosio/dos_services.h"
#include "driver/program.h"
#include "host/host_console.h"
#include "host/host_dos.h"
#include "host/player_frame.h"
#include "host/real_time_pc.h"

int main(int argc, char** argv) {
  host::open_standard_descriptors();
  static host::player_dos_services dos_services;
  dos::install(dos_services);
  program::start_host({host::on_main_thread, host::lack_of_storage_in_flight}, [&] {
    dos_services.set_command_line(argc, argv);
    host::install_real_time_pc();
    host::start_console();
  });
  program::run();
}
