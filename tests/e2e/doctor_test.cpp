/*
 * Runs the built program's doctor command in a child whose PATH holds only scripts the test wrote
 * and whose HOME is an empty folder. Each test checks the report on stdout, the empty or error
 * text on stderr, and the exit status. A test writes its fake tools with tool() first, then calls
 * doctor(), which appends any extra arguments after "doctor".
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/testkit.hpp"

namespace orvanta {
namespace {

/// The built program with a PATH that holds only the given fake tools.
class DoctorCli : public ::testing::Test {
protected:
    void tool(const std::string& name, const std::string& body) {
        // The /bin/sh line is added here, so body holds only the commands; the script lands in the
        // folder that doctor() sets as the only PATH entry.
        testkit::WriteScript(bin.path() / name, "#!/bin/sh\n" + body);
    }
    testkit::RunOutput doctor(std::vector<std::string> extra = {}) {
        testkit::RunSpec job;
        job.args = {"doctor"};
        job.args.insert(job.args.end(), extra.begin(), extra.end());
        job.env = {{"PATH", bin.path().string()}, {"HOME", home.path().string()}};
        job.timeout = std::chrono::seconds(20);
        return testkit::RunCli(job);
    }
    testkit::TempDir bin;
    testkit::TempDir home;
};

TEST_F(DoctorCli, MissingEssentialToolExitsOneWithTheReportOnStdout) {
    // Only docker is present, so git is reported missing with its install hint; that alone makes
    // the status 1, while the whole report still goes to stdout.
    tool("docker", "echo 'Docker version 24.0.7, build afdd53b'\n");
    testkit::RunOutput r = doctor();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Diagnóstico de Ferramentas"), std::string::npos);
    EXPECT_NE(r.out.find("  ✗ Git          não encontrado\n    → apt install git\n"), std::string::npos);
    EXPECT_NE(r.out.find("  ✓ Docker       (24.0.7)\n"), std::string::npos);
    EXPECT_TRUE(r.out.ends_with("\n\n✗ Ferramentas essenciais ausentes — instale-as antes de continuar\n"))
        << r.out;
}

TEST_F(DoctorCli, OptionalToolsMissingOrBrokenStillExitZero) {
    tool("git", "echo 'git version 2.43.0'\n");
    // A go that exits 2 counts as installed but broken, with its exit status given as the reason;
    // it leaves the status at 0.
    tool("go", "exit 2\n");
    testkit::RunOutput r = doctor({"--area", "libs"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Área: libs\n\n  ✓ Git          (2.43.0)\n  ⚠ Go           instalado mas com erro\n"
                         "    → exit status 2\n  ✗ Docker       não encontrado\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(r.out.ends_with("\n\n⚠ Algumas ferramentas opcionais não encontradas\n")) << r.out;
}

TEST_F(DoctorCli, InvalidAreaIsReportedByTheCommandTree) {
    // The area is rejected after the heading is printed but before any tool line, so no tool name
    // appears.
    testkit::RunOutput r = doctor({"--area", "misc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Diagnóstico de Ferramentas"), std::string::npos);
    EXPECT_EQ(r.out.find("Git"), std::string::npos);
    EXPECT_NE(
        r.err.find("Error: área inválida \"misc\" — válidas: backend, frontend, mobile, libs, infra, agents"),
        std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace orvanta
