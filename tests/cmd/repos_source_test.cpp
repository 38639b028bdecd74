// The listing logic of `repos teams`, `repos list` and direct-mode `repos clone`
// over a source in memory: what each prints for nothing, a failure and a filter.
// Their requests, paging and GitHub's failure texts are tested through the
// handlers against the fake GitHub (repos_report_test.cpp, tests/e2e).
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/repos_listing.hpp"
#include "testkit/memory_source.hpp"
#include "tui/style.hpp"

namespace orvanta::cmd {
namespace {

/// What direct mode prints before it lists `org`.
std::string cloneHead(const std::string& org = "orvanta") {
    return "\n   Orvanta — Clonar Repositórios   \n\nCarregando repositórios da org " + org + "...\n";
}

areas::Repo repo(std::string name, std::string area) {
    areas::Repo r;
    r.Name = std::move(name);
    r.Area = std::move(area);
    return r;
}

struct Printed {
    std::string out;
    std::optional<support::Error> err;
};

using Listing = std::function<support::Result<void>(Streams&, github::RepoSource&)>;

Printed run(const Listing& listing, github::RepoSource& source) {
    std::ostringstream out, errs;
    std::istringstream in;
    Streams io{out, errs, in};
    auto r = listing(io, source);
    EXPECT_EQ(errs.str(), "");
    return {out.str(), r ? std::nullopt : std::optional(r.error())};
}

struct Case {
    const char* name;
    Listing listing;
    std::string emptyOut;   // what an empty listing prints
    std::string failedOut;  // what is printed before a failed listing returns
    std::string errPrefix;  // what the command puts before the source's failure
};

std::vector<Case> cases() {
    auto toClone = [](Streams& io, github::RepoSource& s) -> support::Result<void> {
        auto r = listToClone(io, s, CloneOptions{});
        if (!r) return support::Fail(r.error());
        EXPECT_TRUE(r->empty());
        return {};
    };
    return {
        {"teams", [](Streams& io, github::RepoSource& s) { return printTeams(io, s, {}); },
         "\nTotal: 0 time(s)\n", "", "erro ao listar times: "},
        {"list", [](Streams& io, github::RepoSource& s) { return printRepos(io, s, {}); },
         "\nTotal: 0 repositórios\n", "", "erro ao listar repos: "},
        {"clone", toClone, cloneHead() + "Nenhum repositório encontrado.\n", cloneHead(),
         "erro ao listar repos: "},
    };
}

const support::Error errLimited = support::Error::Sentinel("limite atingido");

class ReposSource : public testing::Test {
protected:
    void SetUp() override { tui::SetColorProfile(tui::ColorProfile::None); }
};

TEST_F(ReposSource, NothingListedIsToldAndAFailureKeepsItsCause) {
    for (const Case& c : cases()) {
        testkit::MemorySource empty;
        Printed nothing = run(c.listing, empty);
        EXPECT_FALSE(nothing.err) << c.name;
        EXPECT_EQ(nothing.out, c.emptyOut) << c.name;
        EXPECT_EQ(empty.Asked().size(), 1u) << c.name;

        testkit::MemorySource failing;
        const auto limited = support::Wrap("GET /x: ", errLimited);
        failing.teams = support::Fail(limited);
        failing.orgRepos = support::Fail(limited);
        Printed failed = run(c.listing, failing);
        ASSERT_TRUE(failed.err) << c.name;
        EXPECT_EQ(failed.err->Message(), c.errPrefix + limited.Message()) << c.name;
        // A caller can still tell the source's kind of failure from any other.
        EXPECT_TRUE(support::Is(*failed.err, errLimited)) << c.name;
        EXPECT_EQ(failed.out, c.failedOut) << c.name;
    }
}

TEST_F(ReposSource, DirectCloneListsTheAreasRepositoriesInListingOrder) {
    testkit::MemorySource source;
    source.orgRepos = std::vector<areas::Repo>{repo("pagamentos-api", "backend"),
                                               repo("portal-web", "frontend"), repo("auth-api", "backend")};
    std::ostringstream out, errs;
    std::istringstream in;
    Streams io{out, errs, in};

    auto all = listToClone(io, source, {.org = "acme", .area = ""});
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 3u);
    auto backend = listToClone(io, source, {.org = "acme", .area = "backend"});
    ASSERT_TRUE(backend);
    ASSERT_EQ(backend->size(), 2u);
    EXPECT_EQ((*backend)[0].Name, "pagamentos-api");
    EXPECT_EQ((*backend)[1].Name, "auth-api");
    EXPECT_EQ(source.Asked(), (std::vector<std::string>{"org-repos acme", "org-repos acme"}));
    EXPECT_EQ(out.str(), cloneHead("acme") + cloneHead("acme"));
}

}  // namespace
}  // namespace orvanta::cmd
