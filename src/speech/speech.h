// Native text-to-speech for the page through speech-dispatcher's command-line tool `spd-say`.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app/invoke.h"
#include "framework/process/process.h"

namespace shell {

inline constexpr std::string_view SPEECH_PROGRAM = "spd-say";
inline constexpr std::string_view NO_TTS_BACKEND = "no tts backend";
inline constexpr std::string_view TEXT_HOLDS_NUL = "tts_speak: text holds a NUL character";
inline constexpr std::string_view LANG_HOLDS_NUL = "tts_speak: lang holds a NUL character";
inline constexpr std::size_t SPOKEN_TEXT_LIMIT = 400;  // Unicode scalar values

struct TtsSpeakArgs {
  std::string text;
  std::optional<std::string> lang;  // none: spd-say picks its own language
  float rate = 1.0f;
};

// The arguments of `tts_speak` in their order; the framework's argument error on a wrong type.
[[nodiscard]] std::expected<TtsSpeakArgs, std::string> read_tts_speak_args(const fw::Invoke& call);

// A JSON number as a 32-bit float; values beyond the float range saturate to infinity.
[[nodiscard]] float rate_factor(double number);

// The value after "-r": the factor clamped to 0.1 .. 2.0, as a percentage offset from 1.0.
[[nodiscard]] int speech_rate_value(float rate);

// The part of a language tag before its first "-" or "_" ("fa-IR" -> "fa"), unchanged otherwise.
[[nodiscard]] std::string_view speech_language(std::string_view lang);

// The first `limit` Unicode scalar values of UTF-8 text.
[[nodiscard]] std::string_view first_scalar_values(std::string_view text, std::size_t limit);

// True when the text is empty or only Unicode White_Space.
[[nodiscard]] bool is_blank(std::string_view text);

// The speaking process for an already cut text.
[[nodiscard]] fw::ProcessCommand speech_command(std::string_view text, float rate,
                                                const std::optional<std::string>& lang);

// Runs `which spd-say`; the program name when it was found. Asked anew on every call.
[[nodiscard]] std::optional<std::string> probe_speech_backend();

// Whether speech is available, probed once per process and kept (event-loop thread only).
[[nodiscard]] bool tts_available();
// Cancels all speech when the tool is there; never fails.
void tts_stop();
// Cancels what is being said and starts saying `args.text`; not waited for.
[[nodiscard]] std::expected<void, std::string> tts_speak(const TtsSpeakArgs& args);

// The page commands, run inline by the dispatcher.
void tts_available_command(fw::Invoke& call);
void tts_stop_command(fw::Invoke& call);
void tts_speak_command(fw::Invoke& call);

}  // namespace shell
