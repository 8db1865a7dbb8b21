// DOS services for tests: files in memory, DOS error codes injected per
// function, and a count of the calls of each function.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dosio/dos_services.h"

namespace fake {

enum class dos_function : std::uint8_t {
  create_file,  // 3Ch
  open_file,    // 3Dh
  close_file,   // 3Eh
  read_file,    // 3Fh
  write_file,   // 40h
  move_pointer, // 42h
  input_status, // 0Bh
  handle_input_status, // 44h/06h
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
  // Per handle: how many more questions answer "not ready"; absent or
  // negative: never ready.
  std::map<std::uint16_t, int> not_ready_answers_;
  dos::reply scripted_input_status(std::uint16_t handle);
};

}  // namespace fake
