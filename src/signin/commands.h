// The sign-in page commands: the shared session's state, publishing the page's session to the
// sibling apps, and sign-out everywhere (with or without wiping this app's browser session).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "framework/app/invoke.h"

namespace shell {

// What a job yields and the four task commands answer: true/false, or an error word.
using SigninJobResult = std::expected<bool, std::string>;

// Blocking jobs, run on the runtime's blocking pool; each logs one line.
SigninJobResult mint_job(std::filesystem::path dir, std::string access_token);
SigninJobResult adopt_job(std::filesystem::path dir, std::string ticket);
SigninJobResult forget_job(std::filesystem::path dir);

void velmo_signin_state(fw::Invoke& call);        // inline
void velmo_signin_mint(fw::Invoke& call);         // task
void velmo_signin_share(fw::Invoke& call);        // task
void velmo_signin_forget(fw::Invoke& call);       // task
void velmo_signin_forget_here(fw::Invoke& call);  // task

}  // namespace shell
