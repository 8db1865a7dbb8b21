// What sonolist-render learns of its input before the reader opens it, which
// sees DOS codes, not errno: whether it can be read (the system's reason when
// not), which file it is, and for a regular file its size and its bytes for
// the pass over the block headers. Every system call goes through
// host::system_calls, an interrupted one made again.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/render_output.h"

namespace host {

class input_probe final : public pc::input_probe {
 public:
  input_probe() = default;
  ~input_probe() override { close(); }
  input_probe(const input_probe&) = delete;
  input_probe& operator=(const input_probe&) = delete;

  pc::input_facts look(const std::string& name) override;
  // Block headers are a few bytes apart: they are read a window at a time.
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> into) override;
  void close() override;

 private:
  int descriptor_ = -1;
  std::vector<std::uint8_t> window_;
  std::uint64_t window_at_ = 0;
  std::uint64_t window_size_ = 0;
};

}  // namespace host
