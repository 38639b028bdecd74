#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The organisation's areas and its repository record: the vocabulary shared by the
// GitHub queries that find repositories and the workspace that clones them, kept
// here so that the workspace can name a repository without the HTTP client.
namespace orvanta::areas {

/// The seven areas, in the order every grouped listing walks them. "misc" is
/// last: it takes what no naming rule claims.
inline constexpr std::array<std::string_view, 7> AllAreas = {"backend", "frontend", "mobile", "libs",
                                                             "infra",   "agents",   "misc"};

/// How an area that the user typed is compared with the area names. The commands
/// differ: cloning takes an area name exactly as it is written, the tool report in
/// any letter case (simple Unicode case folding).
enum class CaseRule { Exact, IgnoreCase };

/// The entry of `among` that `text` names under `rule`; nullopt when none does, and
/// for the empty text.
std::optional<std::string_view> FindArea(std::string_view text, CaseRule rule,
                                         std::span<const std::string_view> among = AllAreas);

/// True when `text` names an entry of `among` under `rule`.
inline bool IsValidArea(std::string_view text, CaseRule rule,
                        std::span<const std::string_view> among = AllAreas) {
    return FindArea(text, rule, among).has_value();
}

/// One repository of the organisation, as the queries return it.
struct Repo {
    std::string Name{};
    std::string CloneURL{};  // HTTPS clone address
    std::string SSHURL{};    // SSH clone address
    std::string Area{};      // one of AllAreas, inferred from Name
    bool Archived = false;
    std::string Description{};
    bool Private = false;
};

}  // namespace orvanta::areas
