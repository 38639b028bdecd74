#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cmd/flags.hpp"
#include "cmd/handlers.hpp"
#include "testkit/testkit.hpp"
#include "ui/styles.hpp"

namespace orvanta::cmd {
namespace {

std::string title() {
    return "\n" + ui::StyleTitle(" Orvanta — Diagnóstico de Ferramentas ") + "\n\n";
}

const std::string gitOk = "echo 'git version 2.43.0'\n";

/// Every catalogue program, answering its version command like the real one.
std::map<std::string, std::string> allPresent() {
    return {
        {"git", gitOk},
        {"go", "echo 'go version go1.22.1 linux/amd64'\n"},
        {"node", "echo v20.11.1\n"},
        {"pnpm", "echo 8.15.1\n"},
        {"docker", "echo 'Docker version 24.0.7, build afdd53b'\n"},
        {"aws", "echo 'aws-cli/2.15.10 Python/3.11.6 Linux/6.5.0'\n"},
        {"kubectl", "echo 'Client Version: v1.29.0'\necho 'Kustomize Version: v5.0.4'\n"},
        {"terraform", "echo 'Terraform v1.7.0'\necho 'on linux_amd64'\n"},
        {"infisical", "echo 'infisical version 0.16.3'\n"},
    };
}

std::map<std::string, std::string> with(std::map<std::string, std::string> fakes,
                                        const std::map<std::string, std::optional<std::string>>& changes) {
    for (const auto& [name, body] : changes) {
        if (body)
            fakes[name] = *body;
        else
            fakes.erase(name);
    }
    return fakes;
}

struct Outcome {
    std::string out;
    support::Result<void> result;
};

/// Runs the handler in-process with only the given fake programs on PATH.
Outcome runWith(const std::map<std::string, std::string>& fakes, const std::string& area) {
    testkit::TempDir bin;
    testkit::ScopedEnv env;
    env.set("PATH", bin.path().string());
    for (const auto& [name, body] : fakes) testkit::WriteScript(bin.path() / name, "#!/bin/sh\n" + body);
    std::ostringstream out, err;
    std::istringstream in;
    Streams io{out, err, in};
    support::Result<void> r = runDoctor(io, DoctorOptions{.area = area});
    EXPECT_EQ(err.str(), "");
    return {out.str(), r};
}

TEST(DoctorReport, WholeCatalogueWithEveryState) {
    auto fakes = with(allPresent(), {{"node", std::nullopt},
                                     {"terraform", std::nullopt},
                                     {"pnpm", "exit 0\n"},
                                     {"aws", "echo 'aws: broken' >&2\nexit 2\n"}});
    Outcome o = runWith(fakes, "");
    EXPECT_TRUE(o.result.has_value());
    EXPECT_EQ(o.out, title() +
                         "  ✓ Git          (2.43.0)\n"
                         "  ✓ Go           (1.22.1)\n"
                         "  ✗ Node.js      não encontrado\n"
                         "    → apt install nodejs\n"
                         "  ✓ pnpm         \n"
                         "  ✓ Docker       (24.0.7)\n"
                         "  ⚠ AWS CLI      instalado mas com erro\n"
                         "    → exit status 2\n"
                         "  ✓ kubectl      (1.29.0)\n"
                         "  ✗ Terraform    não encontrado\n"
                         "    → snap install terraform\n"
                         "  ✓ Infisical    (0.16.3)\n"
                         "\n"
                         "⚠ Algumas ferramentas opcionais não encontradas\n");
}

TEST(DoctorReport, OneAreaAndTheReadyVerdict) {
    // A tool found with an error still counts as found: the environment is ready.
    auto fakes = with(allPresent(), {{"pnpm", "exit 3\n"}});
    Outcome o = runWith(fakes, "frontend");
    EXPECT_TRUE(o.result.has_value());
    EXPECT_EQ(o.out, title() +
                         "Área: frontend\n\n"
                         "  ✓ Git          (2.43.0)\n"
                         "  ✓ Node.js      (20.11.1)\n"
                         "  ⚠ pnpm         instalado mas com erro\n"
                         "    → exit status 3\n"
                         "  ✓ Docker       (24.0.7)\n"
                         "  ✓ Infisical    (0.16.3)\n"
                         "\n"
                         "✓ Ambiente pronto!\n");

    // Another letter case names the same area; the line shows it as typed.
    o = runWith(allPresent(), "INFRA");
    EXPECT_TRUE(o.result.has_value());
    EXPECT_EQ(o.out, title() +
                         "Área: INFRA\n\n"
                         "  ✓ Git          (2.43.0)\n"
                         "  ✓ Docker       (24.0.7)\n"
                         "  ✓ AWS CLI      (2.15.10)\n"
                         "  ✓ kubectl      (1.29.0)\n"
                         "  ✓ Terraform    (1.7.0)\n"
                         "  ✓ Infisical    (0.16.3)\n"
                         "\n"
                         "✓ Ambiente pronto!\n");
}

TEST(DoctorReport, InvalidAreaStopsAfterTheTitle) {
    struct Case {
        std::string area, message;
    } cases[] = {
        {"misc", "área inválida \"misc\" — válidas: backend, frontend, mobile, libs, infra, agents"},
        {"x\"y\n", "área inválida \"x\\\"y\\n\" — válidas: backend, frontend, mobile, libs, infra, agents"},
    };
    // A tool that would leave a trace if any check ran.
    testkit::TempDir marks;
    auto fakes = with(allPresent(), {{"git", "/bin/touch '" + (marks.path() / "ran").string() + "'\n"}});
    for (const auto& c : cases) {
        Outcome o = runWith(fakes, c.area);
        EXPECT_EQ(o.out, title());
        ASSERT_FALSE(o.result.has_value());
        EXPECT_EQ(o.result.error().Message(), c.message);
    }
    EXPECT_FALSE(std::filesystem::exists(marks.path() / "ran"));
}

TEST(DoctorReport, MissingEssentialToolEndsWithExitFailure) {
    Outcome o = runWith(with(allPresent(), {{"git", std::nullopt}, {"go", std::nullopt}}), "");
    ASSERT_FALSE(o.result.has_value());
    EXPECT_TRUE(support::Is(o.result.error(), errExitFailure));
    EXPECT_EQ(o.out, title() +
                         "  ✗ Git          não encontrado\n"
                         "    → apt install git\n"
                         "  ✗ Go           não encontrado\n"
                         "    → snap install go --classic\n"
                         "  ✓ Node.js      (20.11.1)\n"
                         "  ✓ pnpm         (8.15.1)\n"
                         "  ✓ Docker       (24.0.7)\n"
                         "  ✓ AWS CLI      (2.15.10)\n"
                         "  ✓ kubectl      (1.29.0)\n"
                         "  ✓ Terraform    (1.7.0)\n"
                         "  ✓ Infisical    (0.16.3)\n"
                         "\n"
                         "✗ Ferramentas essenciais ausentes — instale-as antes de continuar\n");
}

}  // namespace
}  // namespace orvanta::cmd
