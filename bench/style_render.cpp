// Cost of the styler on the paths every report and every screen frame takes:
// the shared styles, a wrapped banner, and the width of a styled line.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "tui/style.hpp"
#include "tui/width.hpp"
#include "ui/styles.hpp"

namespace {

// Each result is added into a volatile, so the optimiser cannot drop the measured work as unused.
volatile std::size_t sink;

// An untimed warm-up of a tenth of the rounds runs first; the timed loop is then averaged per
// call. For example, 200000 rounds taking 0.1 s print 500 ns/call.
void measure(const char* name, int rounds, const std::function<std::size_t()>& work) {
    for (int i = 0; i < rounds / 10; ++i) sink = sink + work();  // warm-up
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) sink = sink + work();
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    std::printf("%-34s %9.0f ns/call\n", name, took.count() / rounds);
}

}  // namespace

int main() {
    using namespace orvanta;
    // The profile is set explicitly, so every run styles under the same colour profile.
    tui::SetColorProfile(tui::ColorProfile::TrueColor);
    // The line mixes styled pieces, accented text and an emoji, so the width functions must handle
    // escapes and multibyte characters.
    const std::string line = ui::StyleSuccess("✓") + "  " + ui::StyleBold("git") + "  " +
                             ui::StyleMuted("git version 2.39.5 — /usr/bin/git 🚀");
    const tui::Style banner =
        tui::Style().Bold().Foreground("#FFFFFF").Background("#FF5100").Padding(1, 4).Width(58);
    const std::string text =
        "Este assistente prepara sua máquina: verifica ferramentas, cria o workspace, "
        "guarda o token e clona os repositórios do seu time em poucos passos.";

    measure("StyleSuccess(check mark)", 200000, [] { return ui::StyleSuccess("✓").size(); });
    measure("StyleTitle(one line)", 200000, [] { return ui::StyleTitle(" Orvanta — Doctor ").size(); });
    measure("StyleMuted(two lines)", 200000,
            [] { return ui::StyleMuted("~/Documents\n~/Documents/Projects").size(); });
    // The banner style is built once outside the loop, so only Render is timed.
    measure("banner 58 cols, padding 1/4", 50000, [&] { return banner.Render(text).size(); });
    measure("DisplayWidth(styled line)", 500000, [&] { return std::size_t(tui::DisplayWidth(line)); });
    measure("TruncateToWidth(styled line, 20)", 500000,
            [&] { return tui::TruncateToWidth(line, 20).size(); });
    return 0;
}
