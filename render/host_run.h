// sonolist-render on the Linux host: the host's providers wired in under the
// program's frame. The program's main is this call alone; the end-to-end
// tests' probe makes it with a limit of samples, to reach the WAV file's
// limit without writing 4 GiB.
#pragma once

#include <cstdint>
#include <optional>

namespace render {

int run_on_host(int argc, char** argv, std::optional<std::uint64_t> sample_limit = {});

}  // namespace render
