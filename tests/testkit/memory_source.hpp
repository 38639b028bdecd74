#pragma once

// A github::RepoSource that answers from memory, for the logic of the wizard and
// of the listing commands; what the real client does over HTTP is tested against
// the fake GitHub (fake_github.hpp).

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "github/source.hpp"

namespace orvanta::testkit {

class MemorySource final : public github::RepoSource {
public:
    template <class T>
    using Answer = support::Result<std::vector<T>>;

    /// What each query answers; a test sets an error (support::Fail) in place of a
    /// list to make that query fail. A team not in `teamRepos` has no repository.
    Answer<github::Team> teams{};
    std::map<std::string, Answer<areas::Repo>, std::less<>> teamRepos{};
    Answer<areas::Repo> orgRepos{};

    /// The queries asked so far, in order: "teams ORG", "team-repos ORG SLUG",
    /// "org-repos ORG".
    std::vector<std::string> Asked() const {
        std::lock_guard lock(mu_);
        return asked_;
    }
    bool Cancelled() const { return cancelled_; }
    /// What the source's user would be told of a rate-limit wait (unset: nothing set).
    const std::function<void(const github::LimitWait&)>& LimitNotice() const { return notice_; }

    Answer<github::Team> ListUserTeams(std::string_view org) override {
        return answer("teams " + std::string(org), teams);
    }
    Answer<areas::Repo> ListTeamRepos(std::string_view org, std::string_view slug) override {
        auto found = teamRepos.find(slug);
        return answer("team-repos " + std::string(org) + " " + std::string(slug),
                      found == teamRepos.end() ? Answer<areas::Repo>{} : found->second);
    }
    Answer<areas::Repo> ListOrgRepos(std::string_view org) override {
        return answer("org-repos " + std::string(org), orgRepos);
    }
    void Cancel() noexcept override { cancelled_ = true; }
    void SetLimitNotice(std::function<void(const github::LimitWait&)> notice) override {
        notice_ = std::move(notice);
    }

private:
    // Queries may come from the full-screen loop's workers.
    template <class T>
    Answer<T> answer(std::string query, const Answer<T>& given) {
        {
            std::lock_guard lock(mu_);
            asked_.push_back(query);
        }
        if (cancelled_) return support::Fail(support::Wrap(query + ": ", github::ErrCancelled));
        return given;
    }

    mutable std::mutex mu_;
    std::vector<std::string> asked_;
    std::atomic<bool> cancelled_{false};
    std::function<void(const github::LimitWait&)> notice_;
};

}  // namespace orvanta::testkit
