// The second instance of the program, started on an address of the panel's host.
#include "shell/windows/second_instance.h"

#include "framework/process/process.h"
#include "shell/gate/panel_address.h"

namespace shell {
namespace {

constexpr std::string_view NO_PANEL_ADDRESS = "velmo_open_app_window: no panel address";
constexpr std::string_view BAD_ADDRESS = "bad address";
constexpr std::string_view FOREIGN_HOST = "foreign host refused";

}  // namespace

std::expected<std::string, std::string> second_instance_address(std::string_view url,
                                                                const std::optional<fw::Url>& panel) {
  if (!panel) return std::unexpected(std::string(NO_PANEL_ADDRESS));
  auto address = fw::parse_url(url);
  if (!address) return std::unexpected(std::string(BAD_ADDRESS));
  if (!is_https_on_panel_host(*address, *panel)) return std::unexpected(std::string(FOREIGN_HOST));
  return address->serialize();
}

std::expected<std::string, std::string> second_instance_address(std::string_view url, std::string_view panel_url) {
  return second_instance_address(url, parse_panel_address(panel_url));
}

void velmo_open_app_window(fw::Invoke& call) {
  auto url = call.arg<std::string>("url");
  if (!url) return call.reject(url.error());
  auto address = second_instance_address(*url, panel_address());
  if (!address) return call.reject(address.error());
  auto exe = fw::current_exe_path();
  if (!exe) return call.reject(exe.error().text);
  // The child's own start-up checks the address again; it gets the normalised form, never the page's text.
  if (auto started = fw::spawn_process(fw::ProcessCommand{*exe, {*address}}); !started)
    return call.reject(started.error().text);
  call.resolve(nullptr);
}

}  // namespace shell
