// DOS services for tests: files in memory, DOS error codes injected per
// function, and a count of the calls of each function.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dosio/dos_services.h"

namespace fake {

enum class dos_function : std::uint8_t {
  create_file,          // 3Ch
  open_file,            // 3Dh
  close_file,           // 3Eh
  read_file,            // 3Fh
  write_file,           // 40h
  move_pointer,         // 42h
  set_vector,           // 25h
  get_version,          // 30h
  write_text,           // 09h
  read_prefix,          // the program segment prefix
  input_status,         // 0Bh
  handle_input_status,  // 44h/06h
};

// Thrown by the fake's program end (functions 00h and 4Ch) so that a test can
// run the program frame to its end. It is no std::exception, so the frame's
// own handlers let it pass.
struct program_ended {
  std::optional<std::uint8_t> code;  // none after function 00h
};

class dos_services final : public dos::services {
 public:
  using bytes = std::vector<std::uint8_t>;

  // The first handle this fake gives out; 0 to 4 are DOS's standard handles.
  static constexpr std::uint16_t first_handle = 5;

  void add_file(const std::string& name, bytes content) { files_[name] = std::move(content); }
  void add_directory(const std::string& name) { directories_.push_back(name); }
  const bytes* file(const std::string& name) const;

  // The next call of `function` fails with `code` instead of running.
  void fail_next(dos_function function, std::uint16_t code) { injected_[function] = code; }
  // At most this many more bytes fit on the disk; writes beyond come back short.
  void set_free_space(std::size_t count) { free_space_ = count; }
  // No handle is free: opens and creates fail with "too many open files".
  void set_handle_limit(std::size_t open_handles) { handle_limit_ = open_handles; }

  int calls(dos_function function) const;
  // The byte counts asked for by each read, in order.
  const std::vector<std::uint16_t>& read_requests() const { return read_requests_; }
  std::size_t open_handles() const { return handles_.size(); }
  std::optional<std::uint32_t> position(std::uint16_t handle) const;

  dos::reply create_file(const char* name, std::uint16_t attributes) override;
  dos::reply open_file(const char* name, std::uint8_t access_code) override;
  dos::reply close_file(std::uint16_t handle) override;
  dos::reply read_file(std::uint16_t handle, void* buffer, std::uint16_t count) override;
  dos::reply write_file(std::uint16_t handle, const void* buffer, std::uint16_t count) override;
  dos::reply move_file_pointer(std::uint16_t handle, dos::origin from,
                               std::int32_t distance) override;

  // The program frame's services: the version DOS reports, the command tail,
  // everything written to standard output (handle 1 and function 09h) in
  // order, the exit code, and the interrupt handlers taken over.
  void set_version(std::uint8_t major, std::uint8_t minor = 0) { version_ = {major, minor}; }
  void set_command_tail(std::string_view tail) { dos::store_command_tail(prefix_, tail); }
  // For a tail that DOS itself never leaves (a length byte above 127).
  dos::program_segment_prefix& writable_prefix() { return prefix_; }
  const std::string& output() const { return output_; }
  std::optional<std::uint8_t> exit_code() const { return exit_code_; }
  bool ended() const { return ended_; }
  // Runs the handler taken over for `number`, as the interrupt arriving now.
  void interrupt(std::uint8_t number);
  bool has_handler(std::uint8_t number) const { return vectors_.count(number) != 0; }
  // Runs `event` at the start of the next read: an interrupt that arrives
  // while the program waits for input.
  void on_next_read(std::function<void()> event) { on_next_read_ = std::move(event); }
  // How often a break request was handed on to the handling in force at start;
  // here that handling returns, as when the break was ignored.
  int breaks_passed_on() const { return breaks_passed_on_; }

  void set_interrupt_vector(std::uint8_t number, dos::interrupt_handler handler) override;
  dos::reply get_version() override;
  void write_text(const char* text) override;
  [[noreturn]] void terminate_program() override;
  [[noreturn]] void terminate_with_code(std::uint8_t code) override;
  const dos::program_segment_prefix& prefix() override;
  void pass_break_to_startup_handler() override;
  // Input status, as 0Bh (standard input) and 44h/06h (any handle) answer it:
  // not ready until a test says otherwise. `set_input_ready_after` answers
  // "not ready" to the next `queries` questions and "ready" from then on.
  void set_input_ready(std::uint16_t handle, bool ready);
  void set_input_ready_after(std::uint16_t handle, int queries);
  dos::reply input_status() override;
  dos::reply handle_input_status(std::uint16_t handle) override;

 private:
  struct open_file_state {
    std::string name;
    std::uint32_t position = 0;
    bool writable = false;
    bool readable = true;
  };

  std::optional<dos::reply> count_and_inject(dos_function function);
  dos::reply new_handle(open_file_state state);

  std::map<std::string, bytes> files_;
  std::vector<std::string> directories_;
  std::map<std::uint16_t, open_file_state> handles_;
  std::map<dos_function, std::uint16_t> injected_;
  std::map<dos_function, int> calls_;
  std::vector<std::uint16_t> read_requests_;
  std::optional<std::size_t> free_space_;
  std::optional<std::size_t> handle_limit_;
  std::uint16_t next_handle_ = first_handle;

  std::pair<std::uint8_t, std::uint8_t> version_{5, 0};
  dos::program_segment_prefix prefix_{};
  std::string output_;
  std::optional<std::uint8_t> exit_code_;
  bool ended_ = false;
  std::map<std::uint8_t, dos::interrupt_handler> vectors_;
  std::function<void()> on_next_read_;
  int breaks_passed_on_ = 0;
  // Per handle: how many more questions answer "not ready"; absent or
  // negative: never ready.
  std::map<std::uint16_t, int> not_ready_answers_;
  dos::reply scripted_input_status(std::uint16_t handle);
};

}  // namespace fake
