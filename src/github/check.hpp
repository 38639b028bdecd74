#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvanta::github {

/// What GitHub reports about the token: whose it is and which scopes it carries.
struct TokenInfo {
    std::string Login;   // empty when GitHub sends none
    std::string Scopes;  // raw comma-separated list; empty for fine-grained tokens
    bool IsFineGrained = false;
    bool HasRepoScope = false;
    bool HasReadOrg = false;
};

/// The organisation's repositories that the token sees, by visibility.
struct RepoCounts {
    std::int64_t Total = 0;
    std::int64_t Public = 0;
    std::int64_t Private = 0;
};

/// The kind of token its form tells, as GitHub fixes the forms.
enum class TokenForm {
    /// github_pat_, ghu_, ghs_: rights per repository, never scopes.
    FineGrained,
    /// ghp_, gho_, and the older 40 hexadecimal characters: the scopes GitHub lists.
    Classic,
    /// Any other form: judged by whether GitHub lists scopes.
    Unknown,
};

/// The form of `token` (surrounding white space ignored).
TokenForm TokenFormOf(std::string_view token);

/// True when a piece of the comma-separated list is "repo" or begins with "repo:".
bool hasRepoScope(std::string_view scopes);
/// True when a piece of the list is "read:org", "write:org" or "admin:org".
bool hasReadOrgScope(std::string_view scopes);

}  // namespace orvanta::github
