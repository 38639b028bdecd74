#pragma once

#include <string>

#include "github/client.hpp"
#include "support/error.hpp"

namespace orvanta::ui {

/// The counts of one wizard run. Three zeros: the user left before cloning or
/// selected nothing.
struct WizardResult {
    int Cloned = 0;
    int Skipped = 0;
    int Failed = 0;
};

/// Runs the setup wizard on the alternate screen: a team, then its repositories,
/// then the clones. The counts of the final model, or zero counts and the
/// runtime's failure. A failed query is shown on the wizard's error screen and
/// reaches the caller only as zero counts.
support::Result<WizardResult> RunWizard(github::Client& client, std::string org, std::string basePath,
                                        std::string login);

}  // namespace orvanta::ui
