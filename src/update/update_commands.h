// The three self-update page commands over the download slot in the application's managed state.
#pragma once

#include "framework/app/application.h"
#include "framework/app/invoke.h"

namespace shell {

// {filename, total?, signature?}: answers the new installer's path.
void velmo_update_begin(fw::Invoke& call);
// {data}: appends the decoded bytes, emits the progress event, answers the bytes received.
void velmo_update_chunk(fw::Invoke& call);
// Verifies and starts the complete installer, answers its path; the application ends 0.9 s later.
void velmo_update_install(fw::Invoke& call);

// Ends the application with exit code 0 after the installer has had time to start.
void update_exit_thread(fw::Application& app);

}  // namespace shell
