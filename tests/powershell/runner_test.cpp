#include <gtest/gtest.h>

#include <algorithm>

#include "powershell/powershell.hpp"
#include "support/powershell_standin.hpp"

using namespace qrn;
using qrn::test::PowerShellStandIn;

namespace {
const std::vector<std::string> kHiddenArgs = {"-WindowStyle",    "Hidden",           "-NoProfile",
                                              "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                              "-Command"};
}

TEST(PowerShellHidden, PrefersPwshAndPassesTheScriptUnchanged) {
    PowerShellStandIn ps(PowerShellStandIn::Present::Both);
    ps.answer("Get-Printer", "POS-80\n");
    // Doubled single quotes, double quotes and a dollar sign: any re-quoting or shell expansion on
    // the way would change the recorded argument.
    const std::string script = "Get-Printer | Where-Object { $_.Name -eq 'it''s \"x\"' }";
    auto out = run_powershell_hidden(script);
    EXPECT_EQ(out.exit_code, 0u);
    EXPECT_EQ(out.out, "POS-80\n");
    auto calls = ps.invocations();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].program, "pwsh");
    // The script has to arrive as one argument, last, directly after -Command.
    auto expected = kHiddenArgs;
    expected.push_back(script);
    EXPECT_EQ(calls[0].args, expected);
    EXPECT_EQ(calls[0].policy, "Bypass");
}

TEST(PowerShellHidden, FallsBackOnlyWhenPwshCannotStart) {
    {
        PowerShellStandIn ps(PowerShellStandIn::Present::PowerShellOnly);
        ps.answer("x", "from windows powershell");
        auto out = run_powershell_hidden("x");
        EXPECT_EQ(out.out, "from windows powershell");
        ASSERT_EQ(ps.invocations().size(), 1u);
        EXPECT_EQ(ps.invocations()[0].program, "powershell");
    }
    {
        // A failing script under pwsh is returned as it is, not retried.
        PowerShellStandIn ps(PowerShellStandIn::Present::Both);
        ps.answer("fail", "partial", 3, "boom");
        auto out = run_powershell_hidden("fail");
        EXPECT_EQ(out.exit_code, 3u);
        EXPECT_EQ(out.out, "partial");
        EXPECT_EQ(out.err, "boom");
        EXPECT_EQ(ps.invocations().size(), 1u);
    }
}

TEST(PowerShellHidden, NeitherProgramGivesExitOneAndOneErrorLine) {
    PowerShellStandIn ps(PowerShellStandIn::Present::Neither);
    qrn::test::ScopedEnv path("PATH", ps.dir().string());
    testing::internal::CaptureStderr();
    auto out = run_powershell_hidden("Get-Printer");
    auto logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.exit_code, 1u);
    EXPECT_TRUE(out.out.empty());
    EXPECT_TRUE(out.err.empty());
    // rfind from position 0 is a prefix test; with exactly one newline counted below, the log is
    // that single line.
    EXPECT_EQ(logged.rfind("[ERROR] PowerShell command failed: ", 0), 0u) << logged;
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1);
}

TEST(PowerShellHidden, DrainsLargeOutputOnBothStreams) {
    PowerShellStandIn ps;
    // 1 MiB on each stream is far more than a pipe buffers, so a runner that read one stream to
    // its end before the other would deadlock with its child.
    std::string big_out(1 << 20, 'o'), big_err(1 << 20, 'e');
    ps.answer("big", big_out, 0, big_err);
    auto out = run_powershell_hidden("big");
    EXPECT_EQ(out.out.size(), big_out.size());
    EXPECT_EQ(out.err.size(), big_err.size());
}

TEST(PowerShellAgent, UsesWindowsPowerShellOnlyAndTrims) {
    PowerShellStandIn ps(PowerShellStandIn::Present::Both);
    ps.answer("versions", "\n\n  7.4  \r\n\n");
    // A non-zero exit becomes an error built from trimmed error text; the output "text" is
    // dropped. With no error text, as for exit4, only the prefix and its trailing space remain.
    ps.answer("exit3", "text", 3, "  bad thing \n");
    ps.answer("exit4", "text", 4, "");

    auto ok = run_agent_powershell("versions");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, "7.4");
    EXPECT_EQ(run_agent_powershell("exit3").error(), "powershell exit: bad thing");
    EXPECT_EQ(run_agent_powershell("exit4").error(), "powershell exit: ");

    auto calls = ps.invocations();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].program, "powershell");
    EXPECT_EQ(calls[0].args,
              (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                                        "Bypass", "-Command", "versions"}));
    // Hidden runs record a policy of Bypass; an agent run leaves it unset, although its arguments
    // name Bypass too.
    EXPECT_FALSE(calls[0].policy.has_value());
}

TEST(PowerShellAgent, NeverTriesPwsh) {
    PowerShellStandIn ps(PowerShellStandIn::Present::PwshOnly);
    qrn::test::ScopedEnv path("PATH", (ps.dir() / "bin").string());
    auto r = run_agent_powershell("anything");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().rfind("powershell failed: ", 0), 0u) << r.error();
    // The launch failed even though pwsh was there to be found, and no record of a run shows it
    // was not started.
    EXPECT_TRUE(ps.invocations().empty());
}
