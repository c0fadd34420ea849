// One page command: its name and arguments, the calling window, and its one answer to the page.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "framework/app/document.h"
#include "framework/app/window.h"

namespace fw {

class Application;
struct Responder;  // private to the framework

// Move-only. The call is answered exactly once: by `resolve`/`reject`/`respond` (from any thread;
// the answer itself is always delivered on the event-loop thread), or, should a call be dropped
// unanswered, by its destructor with an error so the page's promise never hangs.
class Invoke {
 public:
  Invoke(Application& app, std::string command, nlohmann::json args, Window window,
         std::shared_ptr<Responder> responder, Document caller_document = nullptr);
  Invoke(Invoke&&) noexcept = default;
  Invoke& operator=(Invoke&&) noexcept = default;
  Invoke(const Invoke&) = delete;
  Invoke& operator=(const Invoke&) = delete;
  ~Invoke();

  const std::string& command() const { return command_; }
  const nlohmann::json& args() const { return args_; }
  Application& app() const { return *app_; }

  // The window whose web view sent the call; an error when that window is gone.
  std::expected<Window, std::string> calling_window() const;
  const std::string& window_label() const { return window_.label(); }
  // The calling window's main-frame document as it was when the call arrived: the document that
  // sent it, also when the window has moved on since (a task judges the caller by this). None
  // when the window had no committed document then.
  const Document& caller_document() const { return caller_document_; }

  // Argument getters. Failures give the framework's argument error,
  // "invalid args `{key}` for command `{command}`: {reason}", ready to be the command's answer.
  // Supported T: std::string, bool, double, std::int64_t, std::uint64_t, nlohmann::json.
  // Required: missing, null or of another JSON type is an error.
  template <class T>
  std::expected<T, std::string> arg(std::string_view key) const;
  // Optional: absent or null gives none; present with another JSON type is an error.
  template <class T>
  std::expected<std::optional<T>, std::string> optional_arg(std::string_view key) const;

  // The bytes of the argument `key` that the command reads as base64 (`Builder::base64_argument`),
  // when the framework has decoded it already; the argument is then not among `args()`. Null when
  // the argument came as text, to be decoded by the command itself.
  const std::string* base64_bytes(std::string_view key) const {
    return bytes_ && bytes_->first == key ? &bytes_->second : nullptr;
  }

  void resolve(nlohmann::json value);
  void reject(std::string error);
  void respond(std::expected<nlohmann::json, std::string> result);
  bool answered() const { return responder_ == nullptr; }

 private:
  friend struct InvokeAccess;  // the bridge, which fills in the arguments once the call is admitted
  Application* app_;
  std::string command_;
  nlohmann::json args_;
  Window window_;
  std::shared_ptr<Responder> responder_;
  Document caller_document_;
  std::optional<std::pair<std::string, std::string>> bytes_;  // key, bytes
};

// The framework's argument error text.
std::string invalid_args_error(std::string_view key, std::string_view command, std::string_view reason);

// The argument rules of `Invoke::arg` / `Invoke::optional_arg` over an argument object.
template <class T>
std::expected<T, std::string> read_arg(const nlohmann::json& args, std::string_view key, std::string_view command);
template <class T>
std::expected<std::optional<T>, std::string> read_optional_arg(const nlohmann::json& args, std::string_view key,
                                                               std::string_view command);

template <class T>
std::expected<T, std::string> Invoke::arg(std::string_view key) const {
  return read_arg<T>(args_, key, command_);
}
template <class T>
std::expected<std::optional<T>, std::string> Invoke::optional_arg(std::string_view key) const {
  return read_optional_arg<T>(args_, key, command_);
}

}  // namespace fw
