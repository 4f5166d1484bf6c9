#include "daemon/options.h"

#include <array>
#include <optional>

namespace vorn::daemon {
namespace {

struct OptionDefinition {
  std::string_view name;
  std::string_view usage;
  std::string_view default_value;
  std::string Options::*field;
};

// In name order, which is also the order of the usage text.
constexpr std::array<OptionDefinition, 2> kOptionDefinitions = {{
    {"group", "Group name to own the socket", "vorn", &Options::group},
    {"socket", "Unix socket path (default: auto-detect)", "", &Options::socket},
}};

const OptionDefinition* FindOption(std::string_view name) {
  for (const auto& definition : kOptionDefinitions) {
    if (definition.name == name) return &definition;
  }
  return nullptr;
}

ParsedOptions BadOption(std::string error) {
  ParsedOptions parsed;
  parsed.outcome = ParseOutcome::kBadOption;
  parsed.error = std::move(error);
  return parsed;
}

}  // namespace

ParsedOptions ParseOptions(std::span<const std::string_view> args) {
  ParsedOptions parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the options
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return BadOption("bad flag syntax: " + std::string(arg));
    }
    std::optional<std::string_view> value;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const OptionDefinition* definition = FindOption(name);
    if (definition == nullptr) {
      if (name == "h" || name == "help") {
        parsed.outcome = ParseOutcome::kHelp;
        return parsed;
      }
      return BadOption("flag provided but not defined: -" + std::string(name));
    }
    if (!value) {
      if (i + 1 == args.size()) return BadOption("flag needs an argument: -" + std::string(name));
      value = args[++i];
    }
    parsed.options.*(definition->field) = std::string(*value);
  }
  return parsed;
}

std::string UsageText(std::string_view program) {
  std::string text = "Usage of ";
  text += program;
  text += ":\n";
  for (const auto& definition : kOptionDefinitions) {
    text += "  -";
    text += definition.name;
    text += " string\n    \t";
    text += definition.usage;
    if (!definition.default_value.empty()) {
      text += " (default \"";
      text += definition.default_value;
      text += "\")";
    }
    text += '\n';
  }
  return text;
}

}  // namespace vorn::daemon
