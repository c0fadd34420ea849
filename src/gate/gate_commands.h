// The gate and readiness commands: the own page shows its window, or says it is ready.
#pragma once

#include "framework/app/invoke.h"

namespace shell {

void velmo_gate_open(fw::Invoke& call);  // also `velmo_gate_show`
void velmo_app_ready(fw::Invoke& call);

}  // namespace shell
