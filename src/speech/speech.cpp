// Native text-to-speech for the page through speech-dispatcher's command-line tool `spd-say`.
#include "shell/speech/speech.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/base/utf8.h"

namespace shell {
namespace {

constexpr std::string_view PROBE_PROGRAM = "which";
constexpr std::string_view CANCEL_OPTION = "-C";
constexpr float MIN_RATE = 0.1f;
constexpr float MAX_RATE = 2.0f;
constexpr int RATE_LIMIT = 100;

// Process-wide: the tool is looked for once, and a later install or removal does not change the
// answer.
struct TtsAvailableCache {
  bool probed = false;
  bool available = false;
};
TtsAvailableCache tts_available_cache;

void cancel_speech() {
  fw::ProcessCommand cancel{std::string(SPEECH_PROGRAM)};
  cancel.arg(std::string(CANCEL_OPTION));
  (void)fw::run_process_wait(cancel);  // nothing to cancel, or no daemon: speaking goes on anyway
}

}  // namespace

std::expected<TtsSpeakArgs, std::string> read_tts_speak_args(const fw::Invoke& call) {
  auto text = call.arg<std::string>("text");
  if (!text) return std::unexpected(text.error());
  auto lang = call.optional_arg<std::string>("lang");
  if (!lang) return std::unexpected(lang.error());
  auto rate = call.optional_arg<double>("rate");
  if (!rate) return std::unexpected(rate.error());
  return TtsSpeakArgs{std::move(*text), std::move(*lang), rate->has_value() ? rate_factor(**rate) : 1.0f};
}

float rate_factor(double number) {
  // A double outside the float range has no float value: the plain conversion is undefined.
  constexpr double largest = std::numeric_limits<float>::max();
  if (number > largest) return std::numeric_limits<float>::infinity();
  if (number < -largest) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(number);
}

int speech_rate_value(float rate) {
  if (std::isnan(rate)) return 0;  // what a saturating conversion makes of NaN
  // All in float, as the value has always been computed: double arithmetic rounds some factors
  // (0.425) to a neighbouring value. Within the clamped range the percentage always fits an int.
  const float percent = std::round((std::clamp(rate, MIN_RATE, MAX_RATE) - 1.0f) * 100.0f);
  return std::clamp(static_cast<int>(percent), -RATE_LIMIT, RATE_LIMIT);
}

std::string_view speech_language(std::string_view lang) {
  return lang.substr(0, lang.find_first_of("-_"));
}

std::string_view first_scalar_values(std::string_view text, std::size_t limit) {
  // The text comes from parsed JSON, so it is valid UTF-8; a stray byte counts as one so that the
  // walk always ends.
  std::size_t i = 0;
  for (std::size_t n = 0; n < limit && i < text.size(); ++n)
    i += std::max<std::size_t>(fw::utf8_sequence_length(text.substr(i)), 1);
  return text.substr(0, i);
}

bool is_blank(std::string_view text) { return fw::trim_white_space(text).empty(); }

fw::ProcessCommand speech_command(std::string_view text, float rate,
                                  const std::optional<std::string>& lang) {
  fw::ProcessCommand command{std::string(SPEECH_PROGRAM)};
  command.arg("-r").arg(std::to_string(speech_rate_value(rate)));
  if (lang) command.arg("-l").arg(std::string(speech_language(*lang)));
  // End of options: a page's text that begins with "-" is spoken, never read as an option.
  command.arg("--").arg(std::string(text));
  command.stdout_to = fw::Stdio::Null;
  command.stderr_to = fw::Stdio::Null;
  return command;
}

std::optional<std::string> probe_speech_backend() {
  fw::ProcessCommand probe{std::string(PROBE_PROGRAM)};
  probe.arg(std::string(SPEECH_PROGRAM));
  probe.stdout_to = fw::Stdio::Null;
  probe.stderr_to = fw::Stdio::Null;
  auto status = fw::run_process_wait(probe);
  if (!status || *status != 0) return std::nullopt;
  return std::string(SPEECH_PROGRAM);
}

bool tts_available() {
  if (!tts_available_cache.probed) {
    tts_available_cache.available = probe_speech_backend().has_value();
    tts_available_cache.probed = true;
  }
  return tts_available_cache.available;
}

void tts_stop() {
  if (probe_speech_backend()) cancel_speech();
}

std::expected<void, std::string> tts_speak(const TtsSpeakArgs& args) {
  // The probe comes first, so a page learns of a missing tool even from a blank text.
  if (!probe_speech_backend()) return std::unexpected(std::string(NO_TTS_BACKEND));
  const std::string_view text = first_scalar_values(args.text, SPOKEN_TEXT_LIMIT);
  if (is_blank(text)) return {};
  // A process argument ends at a NUL, so such a text or language could only be passed cut. It is
  // refused before the cancel: the call starts nothing at all.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string(TEXT_HOLDS_NUL));
  if (args.lang && speech_language(*args.lang).find('\0') != std::string_view::npos)
    return std::unexpected(std::string(LANG_HOLDS_NUL));
  cancel_speech();
  auto started = fw::spawn_process(speech_command(text, args.rate, args.lang));
  if (!started) return std::unexpected(started.error().text);
  return {};
}

void tts_available_command(fw::Invoke& call) { call.resolve(tts_available()); }

void tts_stop_command(fw::Invoke& call) {
  tts_stop();
  call.resolve(nullptr);
}

void tts_speak_command(fw::Invoke& call) {
  auto args = read_tts_speak_args(call);
  if (!args) return call.reject(args.error());
  auto spoken = tts_speak(*args);
  if (!spoken) return call.reject(spoken.error());
  call.resolve(nullptr);
}

}  // namespace shell
