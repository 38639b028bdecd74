/*
 * Prints the organisation's teams report and its repository report. Each run handler first calls
 * startGitHubReport, which fails before any output when no token is stored. It then hands the
 * client to printTeams or printRepos as a RepoSource. Each printer builds its whole report in one
 * fmt buffer and writes it in a single call only after the listing succeeds. A failed query
 * therefore adds nothing below the title. Names and descriptions are cut to fixed lengths before
 * they are styled.
 */
#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "cmd/flags.hpp"
#include "cmd/handlers.hpp"
#include "cmd/repos_listing.hpp"
#include "cmd/session.hpp"
#include "github/client.hpp"
#include "support/text.hpp"
#include "ui/styles.hpp"

namespace orvanta::cmd {

using support::Fail;
using support::Result;

namespace {

// GitHub bounds a name to 100 characters and a description to a few hundred; a
// server that sends more is cut here, as error texts are, so that one record
// cannot flood the report.
constexpr std::size_t maxNameChars = 200;
constexpr std::size_t maxDescriptionChars = 500;

std::string shownName(std::string_view name) {
    return support::Shorten(name, maxNameChars);
}

std::string shownDescription(std::string_view description) {
    return support::Shorten(description, maxDescriptionChars);
}

}  // namespace

Result<void> printTeams(Streams& io, github::RepoSource& source, const ReposOptions& opts) {
    fmt::memory_buffer out;
    // One write of the whole buffer, then a flush; it runs only at the end, so a failed listing
    // leaves the stream untouched.
    auto flush = [&] { io.out.write(out.data(), static_cast<std::streamsize>(out.size())) << std::flush; };

    auto teams = source.ListUserTeams(opts.org);
    // Returns before anything is buffered, so the title printed by startGitHubReport is the only
    // output.
    if (!teams) return Fail(support::Wrap("erro ao listar times: ", teams.error()));
    for (const auto& t : *teams) {
        fmt::format_to(std::back_inserter(out), "  {}", ui::StyleBold(shownName(t.Name)));
        // A team with zero repositories gets its name alone, with no "(0 repos)".
        if (t.RepoCount > 0) {
            fmt::format_to(std::back_inserter(out), "  {}",
                           ui::StyleMuted(fmt::format("({} repos)", t.RepoCount)));
        }
        out.push_back('\n');
        if (!t.Description.empty())
            fmt::format_to(std::back_inserter(out), "  {}\n",
                           ui::StyleMuted(shownDescription(t.Description)));
    }
    fmt::format_to(std::back_inserter(out), "\n{}\n",
                   ui::StyleMuted(fmt::format("Total: {} time(s)", teams->size())));
    flush();
    return {};
}

Result<void> printRepos(Streams& io, github::RepoSource& source, const ReposOptions& opts) {
    fmt::memory_buffer out;
    auto flush = [&] { io.out.write(out.data(), static_cast<std::streamsize>(out.size())) << std::flush; };

    auto repos = source.ListOrgRepos(opts.org);
    if (!repos) return Fail(support::Wrap("erro ao listar repos: ", repos.error()));
    if (!opts.area.empty()) {
        // Compared byte for byte and not validated: an unknown area just keeps nothing.
        std::erase_if(*repos, [&](const areas::Repo& r) { return r.Area != opts.area; });
    }
    // Counted after the area filter and before the vector is moved into CategorizeRepos, which
    // takes it over.
    const std::size_t total = repos->size();
    const auto groups = github::CategorizeRepos(std::move(*repos));
    // Styled once and reused for every archived repository.
    const std::string archived = ui::StyleMuted(" [arquivado]");
    auto append = [&](std::string_view s) { out.append(s.data(), s.data() + s.size()); };
    // Sections follow the order of AllAreas, not the map's order, and an area with no group is
    // skipped. An unknown `--area` thus prints only "Total: 0 repositórios".
    for (auto area : areas::AllAreas) {
        auto it = groups.find(std::string(area));
        if (it == groups.end()) continue;
        // Heading is the upper-cased area with its group's size, e.g. three repositories give
        // "(3)".
        fmt::format_to(std::back_inserter(out), "\n{} ({})\n", ui::StyleSection(support::AsciiUpper(area)),
                       it->second.size());
        for (const auto& r : it->second) {
            append("  ");
            append(shownName(r.Name));
            if (r.Archived) append(archived);
            append("\n");
            if (!r.Description.empty()) {
                append("    ");
                append(ui::StyleMuted(shownDescription(r.Description)));
                append("\n");
            }
        }
    }
    fmt::format_to(std::back_inserter(out), "\n{}\n",
                   ui::StyleMuted(fmt::format("Total: {} repositórios", total)));
    flush();
    return {};
}

// The title is printed only once a token is found and the client is built.
Result<void> runReposTeams(Streams& io, const ReposOptions& opts) {
    auto client = startGitHubReport(io, " Orvanta — Seus Times ");
    if (!client) return Fail(client.error());
    return printTeams(io, *client, opts);
}

Result<void> runReposList(Streams& io, const ReposOptions& opts) {
    auto client = startGitHubReport(io, " Orvanta — Repositórios ");
    if (!client) return Fail(client.error());
    return printRepos(io, *client, opts);
}

}  // namespace orvanta::cmd
