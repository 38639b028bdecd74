#include "doctor/check.hpp"

#include <algorithm>
#include <exception>
#include <regex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "support/process.hpp"
#include "support/text.hpp"

namespace orvanta::doctor {

namespace {

/// The version number: digits, a dot, digits, then any run of dots and digits.
/// Compiled once and only read afterwards, so the workers share it safely.
const std::regex& versionPattern() {
    static const std::regex pattern(R"(\d+\.\d+[\.\d]*)", std::regex::ECMAScript | std::regex::optimize);
    return pattern;
}

// The standard library's matcher recurses once per character it consumes, so a
// program that prints a run of digits hundreds of kilobytes long would exhaust a
// worker's stack. A version banner sits at the head of the output: only that much
// is searched.
constexpr std::size_t versionScanLimit = 4096;

}  // namespace

std::string extractVersion(std::string_view output) {
    output = output.substr(0, versionScanLimit);
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_search(output.begin(), output.end(), m, versionPattern())) return {};
    return m.str();
}

ToolResult checkTool(const Tool& tool, std::chrono::milliseconds timeout) {
    ToolResult result{.Tool = tool};
    support::Result<std::string> path = support::LookPath(tool.Binary);
    if (!path) return result;
    result.Found = true;
    try {
        // Only the head of the output is searched: a program that prints without end
        // costs no more memory than that.
        support::ProcessResult run =
            support::RunProcess(*path, tool.VersionArgs, {.timeout = timeout, .maxOutput = versionScanLimit});
        if (!run.status) {
            support::Error err = run.status.error();
            if (support::Is(err, support::ErrTimedOut)) {
                // The runner's text names the program's path; the report wants the plain fact.
                err = support::Error::Wrapping(
                    fmt::format("o comando de versão não terminou em {}", support::DurationText(timeout)),
                    err);
            }
            result.Err = std::move(err);
            return result;
        }
        result.Version = extractVersion(run.output);
    } catch (const std::exception& e) {
        // Out of memory or a regex failure on a strange output: this tool's result
        // says so and the other checks go on.
        result.Err = support::Error(fmt::format("erro ao verificar {}: {}", tool.Name, e.what()));
    }
    return result;
}

std::vector<ToolResult> Check(const std::vector<Tool>& tools, const CheckOptions& options) {
    std::vector<ToolResult> results(tools.size());
    {
        std::vector<std::jthread> workers;
        workers.reserve(tools.size());
        for (std::size_t i = 0; i < tools.size(); ++i) {
            // Each worker writes only its own slot; the join below publishes them all.
            auto work = [&results, &tools, &options, i] {
                results[i] = checkTool(tools[i], options.versionTimeout);
            };
            try {
                workers.emplace_back(work);
            } catch (const std::system_error&) {
                // No thread to be had (a process limit): check this one here, slower but whole.
                work();
            }
        }
    }  // the jthreads join here
    return results;
}

const std::string& ToolResult::InstallCmd() const {
#if defined(__APPLE__)
    return Tool.InstallHint.MacOS;
#else
    // Linux, and any other Unix: the Linux hint is the closer guess there.
    return Tool.InstallHint.Linux;
#endif
}

bool HasEssentialMissing(const std::vector<ToolResult>& results) {
    return std::any_of(results.begin(), results.end(),
                       [](const ToolResult& r) { return r.Tool.Essential && !r.Found; });
}

}  // namespace orvanta::doctor
