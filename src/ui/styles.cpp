#include "ui/styles.hpp"

// Plain text until the styler lands; the report texts are already right without colour.
namespace orvanta::ui {
std::string StyleSuccess(std::string_view text) { return std::string(text); }
std::string StyleError(std::string_view text) { return std::string(text); }
std::string StyleWarning(std::string_view text) { return std::string(text); }
std::string StyleMuted(std::string_view text) { return std::string(text); }
std::string StyleBold(std::string_view text) { return std::string(text); }
std::string StyleTitle(std::string_view text) { return "  " + std::string(text) + "  "; }
std::string StyleSection(std::string_view text) { return std::string(text); }
}  // namespace orvanta::ui
