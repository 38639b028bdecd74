#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "auth/token.hpp"
#include "cmd/streams.hpp"

namespace orvanta::cmd {

// Reading a token from the user, shared by `auth set` and the onboarding.

/// GitHub's personal-access-token settings page on the web host of the API root
/// that the commands use, shown on the instruction lines.
std::string tokenSettingsURL();

/// The longest line accepted as a piped token.
inline constexpr std::size_t maxTokenLine = std::size_t{64} * 1024;

/// The token typed after the prompt, trimmed. When `io.in` is the process's
/// standard input and that is a terminal, the line is read with echo off and a
/// newline is printed afterwards (the typed Enter is not echoed); a failed read is
/// "erro ao ler token: " + cause. Otherwise one line of `io.in`: end of input gives
/// an empty token, and a line longer than `maxTokenLine` an error (nothing of it is
/// kept). A token that holds a control character or NUL is an error too. The token
/// never appears in an error.
support::Result<std::string> readTokenInput(Streams& io);

/// Tells the user, on `io.err`, that the token went to the private fallback file
/// because the system's keyring did not take it; nothing when it is in the keyring.
/// The line starts with `indent`, that of the lines around it.
void noteTokenPlace(Streams& io, const auth::Stored& stored, std::string_view indent = {});

}  // namespace orvanta::cmd
