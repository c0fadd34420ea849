// The read-only identity and window queries of the framework's "app" and "window" namespaces.
#pragma once

#include "framework/app/internal/namespaces.h"

namespace fw {

// "plugin:app|name", "|version", "|identifier": the application's identity from its context.
void register_app_namespace(NamespaceRegistry& registry, Application& app);
// "plugin:window|title", sizes, positions, scale factor and state flags of the calling window,
// and "plugin:window|get_all_windows".
void register_window_namespace(NamespaceRegistry& registry, Application& app);

}  // namespace fw
