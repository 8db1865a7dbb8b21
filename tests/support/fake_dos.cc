/*
 * Answers DOS calls from files, directories and handles kept in memory, and counts calls by
 * function for tests to look at. The file and input-status calls first pass through
 * count_and_inject, where a planted failure takes the place of the real answer. An open handle
 * keeps the file's name and its own position, so two handles on one file see each other's writes.
 * free_space_, when set, is one budget for file writes and standard output together.
 */
#include "tests/support/fake_dos.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace fake {
namespace {

using dos::failure;
using dos::success;

// The directory part of a name, empty for a name in the current directory.
std::string directory_of(const std::string& name) {
  const auto slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

}  // namespace

const dos_services::bytes* dos_services::file(const std::string& name) const {
  const auto found = files_.find(name);
  return found == files_.end() ? nullptr : &found->second;
}

int dos_services::calls(dos_function function) const {
  const auto found = calls_.find(function);
  return found == calls_.end() ? 0 : found->second;
}

std::optional<std::uint32_t> dos_services::position(std::uint16_t handle) const {
  const auto found = handles_.find(handle);
  if (found == handles_.end()) return std::nullopt;
  return found->second.position;
}

// Counts the call even when it fails by injection; a planted failure is used up by the one call
// that gets it.
std::optional<dos::reply> dos_services::count_and_inject(dos_function function) {
  ++calls_[function];
  const auto found = injected_.find(function);
  if (found == injected_.end()) return std::nullopt;
  const std::uint16_t code = found->second;
  injected_.erase(found);
  return failure(code);
}

dos::reply dos_services::new_handle(open_file_state state) {
  if (handle_limit_ && handles_.size() >= *handle_limit_) {
    return failure(dos::error::too_many_open_files);
  }
  // Numbers count up instead of being reused, so a closed handle meets invalid_handle rather than
  // another file.
  const std::uint16_t handle = next_handle_++;
  handles_[handle] = std::move(state);
  return success(handle);
}

dos::reply dos_services::create_file(const char* name, std::uint16_t /*attributes*/) {
  if (auto injected = count_and_inject(dos_function::create_file)) return *injected;
  const std::string path(name);
  if (std::count(directories_.begin(), directories_.end(), path) != 0) {
    return failure(dos::error::access_denied);
  }
  const std::string parent = directory_of(path);
  if (!parent.empty() && std::count(directories_.begin(), directories_.end(), parent) == 0) {
    return failure(dos::error::path_not_found);
  }
  // Makes the file or empties the old one; other handles on it keep positions that may now lie
  // past its end.
  files_[path].clear();
  return new_handle({.name = path, .position = 0, .writable = true, .readable = false});
}

dos::reply dos_services::open_file(const char* name, std::uint8_t access_code) {
  if (auto injected = count_and_inject(dos_function::open_file)) return *injected;
  // 0 is reading, 1 writing, 2 both.
  if (access_code > 2) return failure(dos::error::invalid_access_code);
  const std::string path(name);
  if (std::count(directories_.begin(), directories_.end(), path) != 0) {
    return failure(dos::error::access_denied);
  }
  if (files_.count(path) == 0) {
    const std::string parent = directory_of(path);
    const bool parent_exists =
        parent.empty() || std::count(directories_.begin(), directories_.end(), parent) != 0;
    return failure(parent_exists ? dos::error::file_not_found : dos::error::path_not_found);
  }
  return new_handle(
      {.name = path, .position = 0, .writable = access_code != 0, .readable = access_code != 1});
}

dos::reply dos_services::close_file(std::uint16_t handle) {
  if (auto injected = count_and_inject(dos_function::close_file)) return *injected;
  if (handles_.erase(handle) == 0) return failure(dos::error::invalid_handle);
  return success(0);
}

dos::reply dos_services::read_file(std::uint16_t handle, void* buffer, std::uint16_t count) {
  // The hook is emptied before it runs, so it fires once even if it reads itself. Running first,
  // it can still close the handle or plant a failure for this very read.
  if (on_next_read_) std::exchange(on_next_read_, nullptr)();
  if (auto injected = count_and_inject(dos_function::read_file)) return *injected;
  read_requests_.push_back(count);
  const auto found = handles_.find(handle);
  if (found == handles_.end()) return failure(dos::error::invalid_handle);
  if (!found->second.readable) return failure(dos::error::access_denied);
  const bytes& content = files_[found->second.name];
  const std::uint32_t position = found->second.position;
  // With 10 bytes, position 8 and a count of 5, 2 bytes move; the next read moves 0, which marks
  // the end. Without the test a position past the end would wrap to a huge unsigned number.
  const std::size_t available = position < content.size() ? content.size() - position : 0;
  const std::size_t moved = std::min<std::size_t>(count, available);
  if (moved != 0) std::memcpy(buffer, content.data() + position, moved);
  found->second.position += static_cast<std::uint32_t>(moved);
  return success(static_cast<std::uint32_t>(moved));
}

dos::reply dos_services::write_file(std::uint16_t handle, const void* buffer, std::uint16_t count) {
  if (auto injected = count_and_inject(dos_function::write_file)) return *injected;
  if (handle == dos::standard_output) {
    std::size_t shown = count;
    // A short count is a success, as DOS reports a full disk: with 3 bytes left, a write of 5
    // shows 3 and answers 3.
    if (free_space_) {
      shown = std::min(shown, *free_space_);
      *free_space_ -= shown;
    }
    output_.append(static_cast<const char*>(buffer), shown);
    return success(static_cast<std::uint32_t>(shown));
  }
  const auto found = handles_.find(handle);
  if (found == handles_.end()) return failure(dos::error::invalid_handle);
  if (!found->second.writable) return failure(dos::error::access_denied);
  std::size_t moved = count;
  if (free_space_) {
    moved = std::min(moved, *free_space_);
    *free_space_ -= moved;
  }
  bytes& content = files_[found->second.name];
  const std::uint32_t position = found->second.position;
  // A position past the end leaves a gap that resize fills with zeros: size 4, position 6 and 2
  // bytes give size 8.
  if (content.size() < position + moved) content.resize(position + moved);
  if (moved != 0) std::memcpy(content.data() + position, buffer, moved);
  found->second.position += static_cast<std::uint32_t>(moved);
  return success(static_cast<std::uint32_t>(moved));
}

dos::reply dos_services::move_file_pointer(std::uint16_t handle, dos::origin from,
                                           std::int32_t distance) {
  if (auto injected = count_and_inject(dos_function::move_pointer)) return *injected;
  const auto found = handles_.find(handle);
  if (found == handles_.end()) return failure(dos::error::invalid_handle);
  // Signed 64 bits, so a negative distance cannot wrap: from the end of a 10-byte file, -4 gives
  // 6, while -11 gives -1 and fails with the position unchanged. Targets past the end are
  // accepted.
  std::int64_t base = 0;
  if (from == dos::origin::current) base = found->second.position;
  if (from == dos::origin::end) base = static_cast<std::int64_t>(files_[found->second.name].size());
  const std::int64_t target = base + distance;
  if (target < 0) return failure(dos::error::invalid_function);
  found->second.position = static_cast<std::uint32_t>(target);
  return success(found->second.position);
}

void dos_services::interrupt(std::uint8_t number) {
  const auto found = vectors_.find(number);
  if (found != vectors_.end()) found->second();
}

void dos_services::set_interrupt_vector(std::uint8_t number, dos::interrupt_handler handler) {
  ++calls_[dos_function::set_vector];
  vectors_[number] = handler;
}

dos::reply dos_services::get_version() {
  ++calls_[dos_function::get_version];
  // first goes in the low byte and second in the next: 3 and 30 give 0x1E03.
  return success(static_cast<std::uint32_t>(version_.first | (version_.second << 8)));
}

void dos_services::write_text(const char* text) {
  ++calls_[dos_function::write_text];
  // '$' ends the text and is not kept, so AB$CD adds AB; without one the whole string is taken.
  const char* end = std::strchr(text, '$');
  output_.append(text, end != nullptr ? static_cast<std::size_t>(end - text) : std::strlen(text));
}

void dos_services::terminate_program() {
  // The throw keeps control from returning to the caller, so ended_ is set first.
  ended_ = true;
  throw program_ended{std::nullopt};
}

void dos_services::terminate_with_code(std::uint8_t code) {
  ended_ = true;
  exit_code_ = code;
  throw program_ended{code};
}

const dos::program_segment_prefix& dos_services::prefix() {
  ++calls_[dos_function::read_prefix];
  return prefix_;
}

void dos_services::pass_break_to_startup_handler() {
  ++breaks_passed_on_;
}

void dos_services::set_input_ready(std::uint16_t handle, bool ready) {
  // The stored number is how many queries still answer not ready: 0 is ready now, a negative one
  // never.
  not_ready_answers_[handle] = ready ? 0 : -1;
}

void dos_services::set_input_ready_after(std::uint16_t handle, int queries) {
  not_ready_answers_[handle] = queries;
}

dos::reply dos_services::input_status() {
  if (auto injected = count_and_inject(dos_function::input_status)) return *injected;
  // Same script as handle_input_status on this handle, so both use up one count.
  return scripted_input_status(dos::standard_input);
}

dos::reply dos_services::handle_input_status(std::uint16_t handle) {
  if (auto injected = count_and_inject(dos_function::handle_input_status)) return *injected;
  return scripted_input_status(handle);
}

dos::reply dos_services::scripted_input_status(std::uint16_t handle) {
  const auto found = not_ready_answers_.find(handle);
  // After set_input_ready_after with 2, the answers are 0x00, 0x00, then 0xFF from there on. A
  // handle without an entry is not ready.
  if (found == not_ready_answers_.end() || found->second < 0) return success(0x00);
  if (found->second > 0) {
    --found->second;
    return success(0x00);
  }
  return success(0xFF);
}

}  // namespace fake
