#pragma once

// What the wizard's model and screen tests build their wizards from.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "testkit/memory_source.hpp"
#include "ui/wizard.hpp"

namespace orvanta::ui::fixture {

/// A source with nothing in it: a team list, a team's repositories and the
/// organisation's all empty until a test fills them.
inline std::shared_ptr<testkit::MemorySource> memorySource() {
    return std::make_shared<testkit::MemorySource>();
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
