#include "tests/servers/rounds.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

#include "tests/servers/reference_render.h"

namespace rounds {

using namespace std::chrono_literals;
using sound_servers::server_kind;
using sound_servers::sound_server;

expected_stream expect(const trial_file::builder& file, const std::string& folder) {
  expected_stream expected;
  expected.path = folder + "/trial.voc";
  if (!file.write(expected.path)) return expected;
  expected.samples = reference_render::rendered(expected.path);
  // The render stops once the last step's decay is below -60 dBFS; a player
  // stops on the last sample it is given. The decay goes on to rest here, so
  // that a player's end is not a step, and 0.2 s of silence follow, as a
  // player may leave out the last part of its final period (pw-play does).
  const std::size_t size = expected.samples.size();
  expected.rendered_end = size;
  if (size >= 2 && expected.samples[size - 2] != 0.0F) {
    const float ratio =
        std::clamp(expected.samples[size - 1] / expected.samples[size - 2], 0.0F, 0.999F);
    while (std::fabs(expected.samples.back()) > 1e-6F) {
      expected.samples.push_back(expected.samples.back() * ratio);
    }
  }
  expected.samples.resize(expected.samples.size() + 9600, 0.0F);
  expected.sounds = stream_analysis::sounds(expected.samples);
  for (const stream_analysis::span sound : expected.sounds) {
    expected.pitch_hz.push_back(stream_analysis::pitch_hz(expected.samples, sound));
  }
  // A stream that starts on a sound loses its start on PulseAudio's monitor
  // (the sink mixes it into what it had already given out). The program's
  // stream starts at rest; so does the reference player's, 0.2 s before.
  std::vector<float> played(9600, 0.0F);
  played.insert(played.end(), expected.samples.begin(), expected.samples.end());
  expected.wav = folder + "/reference.wav";
  if (!stream_analysis::write_wav(expected.wav, played)) expected.wav.clear();
  return expected;
}

namespace {

// Who plays in a take: the program, or the reference player a user already
// has for the same protocol (pw-play for native PipeWire, paplay for the
// PulseAudio protocol), at the program's own latency: what it asks of a
// PulseAudio server (60 ms), and of the PipeWire graph on SDL's PipeWire
// driver (1920 frames of 48 kHz, 40 ms), which sets the graph's quantum.
constexpr const char* pulse_reference_latency_ms = "60";
constexpr const char* pipewire_reference_latency_ms = "40";

std::vector<std::string> words_of(player who, server_kind kind, const std::string& binary,
                                  const expected_stream& expected) {
  if (who == player::program) return {binary, expected.path};
  const std::string sink = sound_server::reference_sink_name;
  if (kind == server_kind::pipewire) {
    return {"pw-play", std::string("--latency=") + pipewire_reference_latency_ms + "ms",
            "--target=" + sink, expected.wav};
  }
  return {"paplay", std::string("--latency-msec=") + pulse_reference_latency_ms, "--device=" + sink,
          expected.wav};
}

}  // namespace

namespace {

// The take's stream measured against the reference stream: the losses, by
// the samples, the listing and the end on the recorder's clock.
void measure(take& taken, const trial_file::builder& file, const expected_stream& expected,
             const listing_skew::recording_clock& clock) {
  taken.found = stream_analysis::judge(taken.stream, expected.samples);
  taken.exact =
      stream_analysis::compare_exact(taken.stream, expected.samples, 0, expected.rendered_end);
  // Where the reference's samples are in the recording: by the samples when
  // the stream follows them exactly, else by the alignment.
  const auto position = [&](double reference_sample) {
    const auto whole = static_cast<std::size_t>(std::max(0.0, reference_sample));
    return taken.exact.aligned ? static_cast<double>(taken.exact.recording_position(whole))
                               : taken.found.against_reference.recording_position(whole);
  };
  std::vector<double> line_samples;
  std::vector<double> line_seconds;
  if (taken.who == player::program) {
    for (const double start : file.line_starts()) {
      line_samples.push_back(position(start * stream_analysis::rate_hz));
    }
    line_seconds = listing_skew::line_arrivals(taken.run.output_pieces);
  }
  taken.listing = listing_skew::measure_listing(
      line_seconds, line_samples, position(static_cast<double>(expected.sounds.back().last)),
      taken.run.ended_at, clock);
}

}  // namespace

round_takes play_round(sound_server& server, const std::string& binary,
                       const trial_file::builder& file, const expected_stream& expected,
                       stall stopped, const sound_servers::environment& extra, bool with_reference,
                       bool together) {
  round_takes result;
  result.program.who = player::program;
  result.reference.who = player::reference;
  const auto sink_of = [](player who) {
    return who == player::program ? sound_servers::sink::program : sound_servers::sink::reference;
  };
  std::vector<player> playing = {player::program};
  if (with_reference) playing.push_back(player::reference);
  for (const player who : playing) {
    if (const std::string failure = server.start_recording(sink_of(who)); !failure.empty()) {
      result.program.run.errors = failure;
      return result;
    }
  }
  const double limit = file.seconds() + stopped.seconds + hang_margin_seconds;
  std::function<void(pid_t)> during;
  if (stopped.seconds > 0) {
    during = [&](pid_t) {
      server.stall_server(stopped.seconds);
      std::this_thread::sleep_for(50ms);
      result.program.resumed_sample = server.recorded_samples(sound_servers::sink::program);
      result.reference.resumed_sample = server.recorded_samples(sound_servers::sink::reference);
    };
  }
  const auto play_reference = [&] {
    result.reference.run =
        sound_servers::run_command(words_of(player::reference, server.kind(), binary, expected),
                                   server.client_environment(), server.folder(), limit);
  };
  // The reference player, at the same time on its own sink.
  std::jthread reference;
  if (with_reference && together) reference = std::jthread(play_reference);
  sound_servers::environment variables = server.program_environment();
  for (const auto& [name, value] : extra) variables[name] = value;
  result.program.run =
      sound_servers::run_command(words_of(player::program, server.kind(), binary, expected),
                                 variables, server.folder(), limit, stopped.at, during);
  reference = std::jthread();
  if (with_reference && !together) play_reference();
  for (const player who : playing) {
    take& taken = who == player::program ? result.program : result.reference;
    taken.stream = server.finish_recording(sink_of(who));
    measure(taken, file, expected, server.recording_clock(sink_of(who)));
  }
  return result;
}

std::string joined(const std::vector<std::string>& faults) {
  std::string text;
  for (const std::string& fault : faults) text += (text.empty() ? "" : "; ") + fault;
  return text;
}

namespace {

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f s", seconds);
  return text;
}

// How the player ended: the program with its report and nothing on
// standard error, the reference player with success.
// `allowed_note`, when given, is the start of the one line the program may
// write on standard error.
std::vector<std::string> ending_faults(const take& taken, const trial_file::builder& file,
                                       const std::string& allowed_note = "") {
  std::vector<std::string> faults;
  if (!taken.run.ended) faults.push_back("killed after " + seconds_text(taken.run.seconds));
  if (taken.run.exit_code != 0) faults.push_back("exit " + std::to_string(taken.run.exit_code));
  if (taken.who == player::program) {
    if (taken.run.output != file.report()) faults.push_back("report: " + taken.run.output);
    const std::string& errors = taken.run.errors;
    const bool allowed = !allowed_note.empty() && errors.rfind(allowed_note, 0) == 0 &&
                         errors.find('\n') == errors.size() - 1;
    if (!errors.empty() && !allowed) faults.push_back("standard error: " + errors);
  }
  return faults;
}

double gap_seconds(const std::vector<stream_analysis::span>& sounds, std::size_t after) {
  return static_cast<double>(sounds[after + 1].first - sounds[after].last) /
         stream_analysis::rate_hz;
}

// Everything a take must meet against the reference stream: no loss, the
// sounds with their lengths and pitch, the gaps between them, no click at
// the end, and a clean ending.
}  // namespace

std::vector<std::string> faults_of(const take& taken, const trial_file::builder& file,
                                   const expected_stream& expected) {
  std::vector<std::string> faults = ending_faults(taken, file);
  const stream_analysis::verdict& found = taken.found;
  if (found.loss_count() > 0) {
    faults.push_back(stream_analysis::describe_losses(found.against_reference));
  }
  if (found.sounds.size() != expected.sounds.size()) {
    faults.push_back(std::to_string(found.sounds.size()) + " sound(s), not " +
                     std::to_string(expected.sounds.size()));
  } else {
    for (std::size_t i = 0; i < found.sounds.size(); ++i) {
      const std::string which = "sound " + std::to_string(i + 1);
      if (std::fabs(found.sounds[i].seconds() - expected.sounds[i].seconds()) >
          most_length_error_seconds) {
        faults.push_back(which + " lasts " + seconds_text(found.sounds[i].seconds()) + ", not " +
                         seconds_text(expected.sounds[i].seconds()));
      }
      if (expected.pitch_hz[i] > 0 &&
          std::fabs(found.pitch_hz[i] / expected.pitch_hz[i] - 1) > most_pitch_error) {
        faults.push_back(which + " at " + std::to_string(found.pitch_hz[i]) + " Hz, not " +
                         std::to_string(expected.pitch_hz[i]));
      }
      if (i + 1 < found.sounds.size() &&
          std::fabs(gap_seconds(found.sounds, i) - gap_seconds(expected.sounds, i)) >
              most_silence_error_seconds) {
        faults.push_back("the gap after " + which + " lasts " +
                         seconds_text(gap_seconds(found.sounds, i)) + ", not " +
                         seconds_text(gap_seconds(expected.sounds, i)));
      }
    }
  }
  if (found.end_step > most_end_step) {
    faults.push_back("end step " + std::to_string(stream_analysis::decibels(found.end_step)) +
                     " dBFS");
  }
  return faults;
}

std::vector<std::string> stall_faults(const take& taken, const trial_file::builder& file,
                                      const expected_stream& expected) {
  // The pause the stall made is said once, on one line.
  std::vector<std::string> faults = ending_faults(taken, file, "sonolist: the sound paused for ");
  if (taken.who == player::program && taken.run.errors.empty())
    faults.push_back("the pause was not said");
  const std::vector<float>& stream = taken.stream;
  const std::vector<stream_analysis::span>& sounds = taken.found.sounds;
  if (sounds.size() < 2) {
    faults.push_back(stream_analysis::describe(taken.found));
    return faults;
  }
  const stream_analysis::span last = sounds.back();
  const stream_analysis::span before = sounds[sounds.size() - 2];
  const std::size_t judged_from = taken.resumed_sample + 48000;
  if (judged_from + 4800 > before.last) {
    faults.push_back("no sound from 1 s after the stall to the silence: " +
                     stream_analysis::describe(taken.found));
  } else {
    const double hz = stream_analysis::pitch_hz_over(stream, {judged_from, before.last});
    if (std::fabs(hz / expected.pitch_hz[0] - 1) > most_stall_pitch_error) {
      faults.push_back("after the stall at " + std::to_string(hz) + " Hz, not " +
                       std::to_string(expected.pitch_hz[0]));
    }
  }
  const double hz = stream_analysis::pitch_hz(stream, last);
  if (std::fabs(hz / expected.pitch_hz[1] - 1) > most_stall_pitch_error) {
    faults.push_back("the second tone at " + std::to_string(hz) + " Hz, not " +
                     std::to_string(expected.pitch_hz[1]));
  }
  const double gap = static_cast<double>(last.first - before.last) / stream_analysis::rate_hz;
  if (std::fabs(gap - gap_seconds(expected.sounds, 0)) > most_silence_error_seconds) {
    faults.push_back("the silence lasts " + seconds_text(gap) + ", not " +
                     seconds_text(gap_seconds(expected.sounds, 0)));
  }
  if (taken.who == player::reference) {
    // The reference's rest of the file, from 40 ms before the first tone's
    // end: a steady tone fits a whole number of periods apart, its end with
    // the silence after it only where it is.
    const stream_analysis::comparison rest =
        stream_analysis::compare(stream, expected.samples, expected.sounds[0].last - 1920);
    if (!rest.losses.empty()) {
      faults.push_back("after the stall: " + stream_analysis::describe_losses(rest));
    }
  }
  return faults;
}

std::vector<std::string> listing_faults(const take& taken, double most_spread_seconds) {
  std::vector<std::string> faults;
  const listing_skew::measure& listing = taken.listing;
  if (!listing.complete() || listing.skews_seconds.size() != listing.lines_expected) {
    faults.push_back("listing: " + listing_skew::describe(listing));
    return faults;
  }
  if (std::fabs(listing.median_seconds) > most_listing_median_seconds ||
      listing.spread_seconds > most_spread_seconds) {
    faults.push_back("listing " + listing_skew::describe(listing));
  }
  return faults;
}

std::vector<std::string> end_faults(const take& taken) {
  const double end = taken.listing.end_seconds;
  if (std::isfinite(end) && std::fabs(end) <= most_end_seconds) return {};
  char text[96];
  std::snprintf(text, sizeof text, "the run ended %+.0f ms from its last sound at the sink",
                end * 1000);
  return {text};
}

std::size_t gap_errors(const take& taken, const expected_stream& expected) {
  const std::size_t count = std::min(taken.found.sounds.size(), expected.sounds.size());
  const std::size_t found_from = taken.found.sounds.size() - count;
  const std::size_t expected_from = expected.sounds.size() - count;
  std::size_t errors = expected.sounds.size() - count;  // a gap missing is an error
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const double error = gap_seconds(taken.found.sounds, found_from + i) -
                         gap_seconds(expected.sounds, expected_from + i);
    if (std::fabs(error) > most_silence_error_seconds) ++errors;
  }
  return errors;
}

std::vector<std::string> faults_against(const take& program, const take& reference,
                                        const trial_file::builder& file,
                                        const expected_stream& expected,
                                        const std::string& allowed_note,
                                        double damaged_allowance_ms) {
  std::vector<std::string> faults = ending_faults(program, file, allowed_note);
  char text[160];
  const double damaged = program.exact.damaged_milliseconds();
  const double reference_damaged = reference.exact.damaged_milliseconds();
  if (damaged > reference_damaged + damaged_allowance_ms) {
    std::snprintf(text, sizeof text, "%.1f damaged ms (the reference player %.1f): ", damaged,
                  reference_damaged);
    faults.push_back(text + stream_analysis::describe_exact(program.exact));
  }
  const std::size_t errors = gap_errors(program, expected);
  const std::size_t reference_errors = gap_errors(reference, expected);
  if (errors > reference_errors) {
    std::snprintf(text, sizeof text, "%zu gap error(s) (the reference player %zu)", errors,
                  reference_errors);
    faults.push_back(text);
  }
  return faults;
}

std::string figures(const take& taken, const expected_stream& expected) {
  char text[256];
  std::snprintf(text, sizeof text, "damaged %.1f ms, paused %.1f ms; %zu gap error(s); ",
                taken.exact.damaged_milliseconds(), taken.exact.paused_milliseconds(),
                gap_errors(taken, expected));
  std::string line = text;
  line += stream_analysis::describe_losses(taken.found.against_reference) + "; ";
  if (taken.who == player::program) {
    line += "listing " + listing_skew::describe(taken.listing);
  } else {
    std::snprintf(text, sizeof text, "end %+.0f ms", taken.listing.end_seconds * 1000);
    line += text;
  }
  if (!taken.run.errors.empty()) {
    std::string said = taken.run.errors;
    while (!said.empty() && said.back() == '\n') said.pop_back();
    line += "; said \"" + said + "\"";
  }
  return line;
}

std::string name_of(player who, server_kind kind) {
  if (who == player::program) return "sonolist";
  return kind == server_kind::pipewire ? "pw-play" : "paplay";
}

double worst_length_error(const take& taken, const expected_stream& expected) {
  double worst = 0;
  const std::size_t count = std::min(taken.found.sounds.size(), expected.sounds.size());
  for (std::size_t i = 0; i < count; ++i) {
    const double error = taken.found.sounds[i].seconds() - expected.sounds[i].seconds();
    if (std::fabs(error) > std::fabs(worst)) worst = error;
  }
  return worst;
}

double worst_gap_error(const take& taken, const expected_stream& expected) {
  double worst = 0;
  const std::size_t count = std::min(taken.found.sounds.size(), expected.sounds.size());
  const std::size_t found_from = taken.found.sounds.size() - count;
  const std::size_t expected_from = expected.sounds.size() - count;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const double error = gap_seconds(taken.found.sounds, found_from + i) -
                         gap_seconds(expected.sounds, expected_from + i);
    if (std::fabs(error) > std::fabs(worst)) worst = error;
  }
  return worst;
}

double worst_pitch_error(const take& taken, const expected_stream& expected) {
  double worst = 0;
  const std::size_t count = std::min(taken.found.sounds.size(), expected.sounds.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (expected.pitch_hz[i] <= 0) continue;
    const double error = taken.found.pitch_hz[i] / expected.pitch_hz[i] - 1;
    if (std::fabs(error) > std::fabs(worst)) worst = error;
  }
  return worst;
}

}  // namespace rounds
