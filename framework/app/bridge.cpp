// The page bridge: the injected page API, the keyed messages it sends, the access check, and the
// one answer of every call.
#include <cerrno>
#include <cmath>
#include <fstream>
#include <sys/random.h>

#include "framework/app/internal/core.h"
#include "framework/app/json_text.h"
#include "framework/app/text.h"
#include "framework/base/owned.h"

namespace fw {

// The answer channel of one call; used on the event-loop thread only.
struct Responder {
  Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
  Owned<JSCContext, g_object_unref> js;
};

// The bridge's way to fill in a call once it has been admitted.
struct InvokeAccess {
  static void set_args(Invoke& call, nlohmann::json args) { call.args_ = std::move(args); }
  static void set_bytes(Invoke& call, std::string key, std::string bytes) {
    call.bytes_.emplace(std::move(key), std::move(bytes));
  }
};

namespace {

using OwnedValue = Owned<JSCValue, g_object_unref>;
using OwnedChars = Owned<char, g_free>;

constexpr std::string_view NOT_FOUND = "Command {} not found";
constexpr std::string_view NOT_ALLOWED = "Command {} not allowed by ACL";
constexpr std::string_view BAD_MESSAGE = "invalid invoke message";
constexpr std::string_view BAD_KEY = "invalid invoke key";
constexpr std::string_view TOO_LARGE = "invoke message too large";
constexpr std::string_view UNANSWERED = "command {} ended without an answer";
constexpr std::string_view PLUGIN_PREFIX = "plugin:";
// Argument texts from this length on travel in the long form of a message.
constexpr std::size_t LONG_MESSAGE = 64 * 1024;

// The reply as a script value. Scalars and strings are made directly; only objects and arrays go
// through the engine's JSON reader.
OwnedValue reply_value(JSCContext* js, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return OwnedValue(jsc_value_new_null(js));
    case nlohmann::json::value_t::boolean: return OwnedValue(jsc_value_new_boolean(js, v.get<bool>()));
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return OwnedValue(jsc_value_new_number(js, v.get<double>()));
    case nlohmann::json::value_t::number_float: {
      const double d = v.get<double>();
      // JSON has no NaN or infinity; their text is null.
      return OwnedValue(std::isfinite(d) ? jsc_value_new_number(js, d) : jsc_value_new_null(js));
    }
    case nlohmann::json::value_t::string: {
      // From bytes with their length: a NUL inside the text must not end it.
      const auto& text = v.get_ref<const std::string&>();
      const Owned<GBytes, g_bytes_unref> bytes(g_bytes_new_static(text.data(), text.size()));
      return OwnedValue(jsc_value_new_string_from_bytes(js, bytes.get()));
    }
    default: return OwnedValue(jsc_value_new_from_json(js, v.dump().c_str()));
  }
}

void answer(const std::shared_ptr<Responder>& r, const std::expected<nlohmann::json, std::string>& result) {
  if (!r || !r->reply) return;
  if (result) {
    const OwnedValue value = reply_value(r->js.get(), *result);
    webkit_script_message_reply_return_value(r->reply.get(), value.get());
  } else {
    webkit_script_message_reply_return_error_message(r->reply.get(), result.error().c_str());
  }
  r->reply.reset();
}

void send_answer(Application& app, std::shared_ptr<Responder> r, std::expected<nlohmann::json, std::string> result) {
  if (app.on_event_loop_thread()) {
    answer(r, result);
    return;
  }
  app.post_to_event_loop([r = std::move(r), result = std::move(result)] { answer(r, result); });
}

std::string json_kind(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::string: return fill("string {}", {v.dump()});
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return fill("integer `{}`", {v.dump()});
    case nlohmann::json::value_t::number_float: return fill("floating point `{}`", {v.dump()});
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

template <class T>
std::expected<T, std::string> convert(const nlohmann::json& v) {
  auto wrong = [&](std::string_view expected) {
    return std::unexpected(fill("invalid type: {}, expected {}", {json_kind(v), expected}));
  };
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return v;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return wrong("a string");
    return v.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return wrong("a boolean");
    return v.get<bool>();
  } else if constexpr (std::is_same_v<T, double>) {
    if (!v.is_number()) return wrong("f64");
    return v.get<double>();
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) return std::unexpected(fill("invalid value: {}, expected u64", {json_kind(v)}));
    return wrong("u64");
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
      if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(v.get<std::uint64_t>());
      return std::unexpected(fill("invalid value: {}, expected i64", {json_kind(v)}));
    }
    return wrong("i64");
  }
}

CallOrigin origin_of(const DocumentAddress& document) {
  const auto kind = document.url.scheme() == ASSET_SCHEME ? CallOrigin::Kind::Local : CallOrigin::Kind::Remote;
  return {kind, document.text, &document.url};
}

std::expected<nlohmann::json, std::string_view> read_args_text(JSCValue* args);

// Hands the call to the framework's namespaces or the application's handler. Arguments left
// unread by `read_page_message` are read once the call has been admitted.
void route(Application& app, Invoke& call, PageMessage* unread = nullptr) {
  AppCore& core = core_of(app);
  const std::string& name = call.command();
  if (const auto* access = core.context.access.get()) {
    auto window = call.calling_window();
    if (!window) {
      call.reject(window.error());
      return;
    }
    // Judged by the document that sent the call; before any document there is nobody to admit.
    const Document& document = call.caller_document();
    if (!document || !access->allows(name, origin_of(*document), window->label())) {
      call.reject(fill(NOT_ALLOWED, {name}));
      return;
    }
  }
  if (unread && unread->unread_args) {
    if (auto fast = read_base64_argument(unread->unread_args.get(), unread->base64_key)) {
      InvokeAccess::set_args(call, std::move(fast->args));
      InvokeAccess::set_bytes(call, std::move(unread->base64_key), std::move(fast->bytes));
    } else {
      auto args = read_args_text(unread->unread_args.get());
      if (!args) {
        call.reject(std::string(args.error()));
        return;
      }
      InvokeAccess::set_args(call, std::move(*args));
    }
    unread->unread_args.reset();
  }
  bool handled = false;
  if (name.starts_with(PLUGIN_PREFIX)) {
    std::string_view rest = std::string_view(name).substr(PLUGIN_PREFIX.size());
    auto bar = rest.find('|');
    if (bar != std::string_view::npos)
      if (const auto* ns = core.namespaces.find(rest.substr(0, bar))) handled = (*ns)(call, rest.substr(bar + 1));
  } else if (core.handler) {
    handled = core.handler(call);
  }
  if (!handled && !call.answered()) call.reject(fill(NOT_FOUND, {name}));
}

struct BridgeData {
  Application* app;
  std::weak_ptr<WindowState> window;
};

// A member of a message object, owned; null when the member is missing.
OwnedValue member(JSCValue* object, const char* name) { return OwnedValue(jsc_value_object_get_property(object, name)); }

// The length of a string value in UTF-16 code units, read without converting the text.
std::size_t string_length(JSCValue* text) {
  OwnedValue length = member(text, "length");
  const double n = jsc_value_to_double(length.get());
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::string to_text(JSCValue* text) {
  const OwnedChars chars(jsc_value_to_string(text));
  return chars ? chars.get() : "";
}

// The arguments' JSON text of a long message: an object, or null for none.
std::expected<nlohmann::json, std::string_view> read_args_text(JSCValue* args) {
  const OwnedChars text(jsc_value_to_string(args));
  auto parsed = parse_json_text(text ? text.get() : "");
  if (!parsed || (!parsed->is_object() && !parsed->is_null())) return std::unexpected(BAD_MESSAGE);
  if (parsed->is_null()) *parsed = nlohmann::json::object();
  return std::move(*parsed);
}

// Decodes a base64 member written plainly first in the argument text, `{"KEY":"...` then the
// rest, without converting the text: the engine's own decoder writes the bytes into an array of
// its own, from which they are copied once. The decoder is used strictly (alphabet, whitespace,
// correct padding, no bits left over), where it gives the same bytes as the lenient rule. Raw
// tab, LF, CR and form feed are refused here: inside a JSON string they make the text invalid.
constexpr const char* BASE64_READER = R"JS((function (text, prefix) {
  try {
    if (!text.startsWith(prefix)) return null;
    var end = text.indexOf('"', prefix.length);
    if (end < 0) return null;
    var data = text.slice(prefix.length, end);
    var bytes = new Uint8Array(Math.floor(data.length / 4) * 3 + 3);
    var done = bytes.setFromBase64(data, { lastChunkHandling: 'strict' });
    if (done.read !== data.length) return null;
    if (data.indexOf('\t') >= 0 || data.indexOf('\n') >= 0 || data.indexOf('\r') >= 0 || data.indexOf('\f') >= 0)
      return null;
    return [bytes.subarray(0, done.written), text.slice(end + 1)];
  } catch (e) {
    return null;
  }
}))JS";

// Reads the short form of a message: the key, the command as a JSON string, then the arguments'
// JSON text, all in one text. The key is compared before anything is parsed.
std::expected<PageMessage, std::string_view> read_short_message(JSCValue* value, std::string_view invoke_key) {
  if (string_length(value) > MAX_MESSAGE_BYTES) return std::unexpected(TOO_LARGE);
  const OwnedChars chars(jsc_value_to_string(value));
  const std::string_view text = chars ? chars.get() : "";
  if (!text.starts_with(invoke_key)) return std::unexpected(BAD_KEY);
  std::string_view rest = text.substr(invoke_key.size());
  // The command's JSON string ends at the first quote that no backslash escapes.
  std::size_t end = 1;
  while (end < rest.size() && rest[end] != '"') end += rest[end] == '\\' ? 2 : 1;
  if (rest.empty() || rest[0] != '"' || end >= rest.size()) return std::unexpected(BAD_MESSAGE);
  auto command = parse_json_text(rest.substr(0, end + 1));
  auto args = parse_json_text(rest.substr(end + 1));
  if (!command || !command->is_string() || !args || (!args->is_object() && !args->is_null()))
    return std::unexpected(BAD_MESSAGE);
  if (args->is_null()) *args = nlohmann::json::object();
  return PageMessage{std::move(command->get_ref<std::string&>()), std::move(*args)};
}

// Reads the long form of a message: {key, command, args}, each a text, args the arguments' JSON.
// Three texts, not one put together, so that the page does not copy a long argument text once more
// to join it to the rest. (The engine hands typed arrays over as plain objects, element by
// element, so text is also the fastest form for long arguments.)
std::expected<PageMessage, std::string_view> read_long_message(JSCValue* value, std::string_view invoke_key,
                                                               const Base64Arguments& base64_arguments) {
  OwnedValue key = member(value, "key");
  if (!jsc_value_is_string(key.get()) || string_length(key.get()) != invoke_key.size() ||
      to_text(key.get()) != invoke_key)
    return std::unexpected(BAD_KEY);
  OwnedValue command = member(value, "command");
  OwnedValue args = member(value, "args");
  if (!jsc_value_is_string(command.get()) || !jsc_value_is_string(args.get())) return std::unexpected(BAD_MESSAGE);
  if (string_length(command.get()) + string_length(args.get()) > MAX_MESSAGE_BYTES) return std::unexpected(TOO_LARGE);
  std::string name = to_text(command.get());
  if (auto found = base64_arguments.find(name); found != base64_arguments.end())
    return PageMessage{std::move(name), nlohmann::json::object(), std::move(args), found->second};
  auto parsed = read_args_text(args.get());
  if (!parsed) return std::unexpected(parsed.error());
  return PageMessage{std::move(name), std::move(*parsed)};
}

}  // namespace

// Every frame can post to the handler, so nothing larger than the limit is converted, and nothing
// is parsed before the key has matched.
std::expected<PageMessage, std::string_view> read_page_message(JSCValue* value, std::string_view invoke_key,
                                                               const Base64Arguments& base64_arguments) {
  if (invoke_key.empty()) return std::unexpected(BAD_KEY);  // no key could be made: nothing runs
  if (jsc_value_is_string(value)) return read_short_message(value, invoke_key);
  if (jsc_value_is_object(value)) return read_long_message(value, invoke_key, base64_arguments);
  return std::unexpected(BAD_MESSAGE);
}

std::optional<Base64Argument> read_base64_argument(JSCValue* args_text, std::string_view key) {
  JSCContext* js = jsc_value_get_context(args_text);
  const OwnedValue reader(jsc_context_evaluate(js, BASE64_READER, -1));
  if (!reader || !jsc_value_is_function(reader.get())) {
    jsc_context_clear_exception(js);
    return std::nullopt;
  }
  const std::string prefix = "{\"" + std::string(key) + "\":\"";
  const OwnedValue read(jsc_value_function_call(reader.get(), JSC_TYPE_VALUE, args_text, G_TYPE_STRING, prefix.c_str(),
                                                G_TYPE_NONE));
  if (!read || !jsc_value_is_array(read.get())) return std::nullopt;
  const OwnedValue bytes(jsc_value_object_get_property_at_index(read.get(), 0));
  const OwnedValue rest(jsc_value_object_get_property_at_index(read.get(), 1));
  if (!jsc_value_is_typed_array(bytes.get()) || !jsc_value_is_string(rest.get())) return std::nullopt;
  // The other members, read as JSON with a number where the string stood, so that the text is
  // valid exactly when the whole was. Without escapes the key can only appear again as written,
  // and then the last one would win: those texts are left to be read whole.
  std::string others = to_text(rest.get());
  const std::string quoted_key = "\"" + std::string(key) + "\"";
  if (others.find('\\') != std::string::npos || others.find(quoted_key) != std::string::npos) return std::nullopt;
  others.insert(0, quoted_key + ":0");
  others.insert(0, 1, '{');
  auto args = parse_json_text(others);
  if (!args || !args->is_object()) return std::nullopt;
  args->erase(std::string(key));
  gsize size = 0;
  const auto* data = static_cast<const char*>(jsc_value_typed_array_get_data(bytes.get(), &size));
  size = jsc_value_typed_array_get_size(bytes.get());
  return Base64Argument{std::string(data ? data : "", data ? size : 0), std::move(*args)};
}

namespace {

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& bridge = *static_cast<BridgeData*>(data);
  Application& app = *bridge.app;
  auto responder = std::make_shared<Responder>();
  responder->reply.reset(webkit_script_message_reply_ref(reply));
  responder->js.reset(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));

  auto window = bridge.window.lock();
  auto message = read_page_message(value, core_of(app).invoke_key, core_of(app).base64_arguments);
  if (!message || !window) {
    // A message without the key came from somewhere other than the injected API: run nothing.
    answer(responder, std::unexpected(std::string(message ? BAD_MESSAGE : message.error())));
    return TRUE;
  }
  Document document = window->document ? window->document->document() : nullptr;
  Invoke call(app, std::move(message->command), std::move(message->args), Window(window), std::move(responder),
              std::move(document));
  // A handler's exception must not unwind through WebKit's C frames; the call gets its text.
  try {
    route(app, call, &*message);
  } catch (const std::exception& e) {
    call.reject(e.what());
  } catch (...) {
    call.reject("unknown error");
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document has none of the old one's listeners.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WindowState*>(data)->page_listeners.clear();
}

}  // namespace

std::expected<std::string, int> make_invoke_key() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return std::unexpected(EIO);
    got += static_cast<std::size_t>(n);
  }
  std::string key;
  static constexpr char hex[] = "0123456789abcdef";
  for (unsigned char b : bytes) {
    key += hex[b >> 4];
    key += hex[b & 15];
  }
  return key;
}

std::string page_api_script(std::string_view key, std::string_view handler_name, std::string_view global_name) {
  // Everything the API uses is captured before any page script runs, and the key is joined to the
  // message by hand, never passed through JSON or a page-reachable call, so a page that patches
  // JSON, toJSON or the handlers later cannot read it. A short message is one text, the cheapest
  // for the shell to read; a long one is an object of three texts, so that its argument text is
  // not copied once more to join it to the rest.
  std::string script = R"JS((function () {
  var global = @GLOBAL@;
  if (window[global] || !window.webkit || !window.webkit.messageHandlers) return;
  var handler = window.webkit.messageHandlers.@HANDLER@;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var stringify = JSON.stringify;
  var key = "@KEY@";
  var handlers = new Map();
  var nextId = 1;
  function failed(e) { throw (e && typeof e === 'object' && 'message' in e) ? e.message : e; }
  function invoke(command, args) {
    var name, text;
    try {
      name = String(command);
      text = args === undefined ? '{}' : stringify(args);
      if (typeof text !== 'string') text = '';
      var message = text.length < @LONG@ ? key + stringify(name) + text : { key: key, command: name, args: text };
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(message).then(undefined, failed);
  }
  function listen(event, fn) {
    var id = nextId++;
    handlers.set(id, fn);
    return invoke('plugin:event|listen', { event: event, handler: id }).then(function () { return id; },
      function (e) { handlers.delete(id); throw e; });
  }
  function unlisten(event, id) {
    handlers.delete(id);
    return invoke('plugin:event|unlisten', { event: event, eventId: id });
  }
  function deliver(k, ids, event, payload) {
    if (k !== key) return;
    for (var i = 0; i < ids.length; i++) {
      var fn = handlers.get(ids[i]);
      if (fn) try { fn({ event: event, id: ids[i], payload: payload }); } catch (e) {}
    }
  }
  var api = Object.freeze({ invoke: invoke, listen: listen, unlisten: unlisten, __deliver: deliver });
  Object.defineProperty(window, global, { value: api, writable: false, configurable: false, enumerable: false });
})();
)JS";
  auto put = [&script](std::string_view mark, std::string_view value) {
    script.replace(script.find(mark), mark.size(), value);
  };
  put("@GLOBAL@", nlohmann::json(global_name).dump());
  put("@KEY@", key);
  put("@HANDLER@", handler_name);
  put("@LONG@", std::to_string(LONG_MESSAGE));
  return script;
}

void connect_page_bridge(Application& app, const std::shared_ptr<WindowState>& window) {
  webkit_user_content_manager_register_script_message_handler_with_reply(window->content.get(), IPC_HANDLER_NAME, nullptr);
  auto* data = new BridgeData{&app, window};
  g_signal_connect_data(window->content.get(), (std::string("script-message-with-reply-received::") + IPC_HANDLER_NAME).c_str(),
                        G_CALLBACK(on_message), data,
                        [](gpointer p, GClosure*) { delete static_cast<BridgeData*>(p); }, GConnectFlags(0));
  g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window.get());
}

void deliver_page_event(AppCore& core, WindowState& window, const std::string& event, const std::string& payload_text) {
  if (!window.alive || !window.view) return;
  auto it = window.page_listeners.find(event);
  if (it == window.page_listeners.end() || it->second.empty()) return;
  nlohmann::json ids = nlohmann::json::array();
  for (auto id : it->second) ids.push_back(id);
  const std::string global = nlohmann::json(core.context.config.page_api_global).dump();
  std::string script = fill("window[{}]&&window[{}].__deliver(\"{}\",{},{},{});",
                            {global, global, core.invoke_key, ids.dump(), nlohmann::json(event).dump(-1, ' ', true), payload_text});
  webkit_web_view_evaluate_javascript(window.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

Invoke::Invoke(Application& app, std::string command, nlohmann::json args, Window window, std::shared_ptr<Responder> responder,
               Document caller_document)
    : app_(&app), command_(std::move(command)), args_(std::move(args)), window_(std::move(window)),
      responder_(std::move(responder)), caller_document_(std::move(caller_document)) {}

Invoke::~Invoke() {
  if (responder_) send_answer(*app_, std::move(responder_), std::unexpected(fill(UNANSWERED, {command_})));
}

std::expected<Window, std::string> Invoke::calling_window() const {
  if (!window_.is_alive()) return std::unexpected(std::string(WINDOW_CLOSED));
  return window_;
}

void Invoke::resolve(nlohmann::json value) { respond(std::move(value)); }
void Invoke::reject(std::string error) { respond(std::unexpected(std::move(error))); }
void Invoke::respond(std::expected<nlohmann::json, std::string> result) {
  if (!responder_) return;  // answered already: a call has one answer
  send_answer(*app_, std::move(responder_), std::move(result));
}

std::string invalid_args_error(std::string_view key, std::string_view command, std::string_view reason) {
  return fill("invalid args `{}` for command `{}`: {}", {key, command, reason});
}

template <class T>
std::expected<T, std::string> read_arg(const nlohmann::json& args, std::string_view key, std::string_view command) {
  auto it = args.find(key);
  if (it == args.end()) return std::unexpected(invalid_args_error(key, command, fill("missing required key {}", {key})));
  auto value = convert<T>(*it);
  if (!value) return std::unexpected(invalid_args_error(key, command, value.error()));
  return value;
}

template <class T>
std::expected<std::optional<T>, std::string> read_optional_arg(const nlohmann::json& args, std::string_view key,
                                                               std::string_view command) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<T>{};
  auto value = convert<T>(*it);
  if (!value) return std::unexpected(invalid_args_error(key, command, value.error()));
  return std::optional<T>(std::move(*value));
}

#define FW_ARG_TYPE(T)                                                            \
  template std::expected<T, std::string> read_arg<T>(const nlohmann::json&, std::string_view, std::string_view); \
  template std::expected<std::optional<T>, std::string> read_optional_arg<T>(const nlohmann::json&, std::string_view, std::string_view);
FW_ARG_TYPE(std::string)
FW_ARG_TYPE(bool)
FW_ARG_TYPE(double)
FW_ARG_TYPE(std::int64_t)
FW_ARG_TYPE(std::uint64_t)
FW_ARG_TYPE(nlohmann::json)
#undef FW_ARG_TYPE

}  // namespace fw
