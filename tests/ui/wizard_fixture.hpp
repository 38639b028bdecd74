#pragma once

// What the wizard's model and screen tests build their wizards from.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "ui/wizard.hpp"

namespace orvanta::ui::fixture {

/// A client whose queries fail at once: nothing listens at its address. Never
/// destroyed, so it outlives every test and the libraries it opened.
inline const std::shared_ptr<github::Client>& offlineClient() {
    static const auto& client = *new std::shared_ptr<github::Client>(std::make_shared<github::Client>(
        github::NewClient("token", {.apiRoot = std::string("http://127.0.0.1:9/")})));
    return client;
}

inline github::Team team(std::string name, std::int64_t repoCount = 0, std::string description = "") {
    github::Team t;
    t.Slug = "slug-" + name;
    t.Name = std::move(name);
    t.RepoCount = repoCount;
    t.Description = std::move(description);
    return t;
}

inline areas::Repo repo(std::string name, std::string area = "backend", bool archived = false) {
    areas::Repo r;
    r.Name = std::move(name);
    r.Area = std::move(area);
    r.Archived = archived;
    return r;
}

}  // namespace orvanta::ui::fixture
