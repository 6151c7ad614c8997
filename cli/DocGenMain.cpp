// veltrane-docgen: writes the parts of the manual page and of the bash
// completion that come from the tool itself, so that neither can drift from
// it: the options and the kind of value each takes (read from the help text
// the tool prints), the controls with their units, ranges and defaults (from
// the parameter table) and the containers the tool writes.
//
//   veltrane-docgen bash TEMPLATE OUTPUT   the completion script
//   veltrane-docgen man TEMPLATE OUTPUT    the manual page's scdoc source
//   veltrane-docgen bash TEMPLATE OUTPUT PREFIX HELP PRESETS
//       the completion script of another program that takes the controls:
//       its help text read from the file HELP (its options, and its
//       commands if it has any), the plugin's preset names from the Turtle
//       file PRESETS, the tables named PREFIX_...
//
// TEMPLATE is copied to OUTPUT with the line "@VELTRANE_GENERATED@" replaced
// by the generated text. Run at build time.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "cli/OutputFormat.h"
#include "engine/ParamAssignment.h"
#include "engine/ParamBlock.h"
#include "engine/ParamUnits.h"

namespace veltrane {
namespace {

struct OptionForm {
  std::vector<std::string> names;  // "-h", "--help"
  std::string argument;            // "FILE", "16|24|32|float", or empty
};

bool IsArgumentToken(const std::string& token) {
  if (token.find('|') != std::string::npos) return true;
  bool letter = false;
  for (char c : token) {
    if (std::islower(static_cast<unsigned char>(c))) return false;
    letter = letter || std::isupper(static_cast<unsigned char>(c));
  }
  return letter;
}

// The help text's option lines: two spaces, then "-x, --name ARG" or
// "--name ARG" or "--name", then the description.
std::vector<OptionForm> HelpOptions(const std::string& text) {
  std::vector<OptionForm> options;
  std::istringstream help(text);
  std::string line;
  while (std::getline(help, line)) {
    if (line.compare(0, 3, "  -") != 0) continue;
    std::istringstream words(line);
    std::string token;
    OptionForm form;
    while (words >> token) {
      if (!token.empty() && token.back() == ',') token.pop_back();
      if (token.size() >= 2 && token[0] == '-') {
        form.names.push_back(token);
        continue;
      }
      if (IsArgumentToken(token)) form.argument = token;
      break;
    }
    if (!form.names.empty()) options.push_back(form);
  }
  return options;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) {
    while (!part.empty() && part.front() == ' ') part.erase(part.begin());
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// The words under "commands:" (two spaces, the command, its arguments),
// up to the next blank line.
std::vector<std::string> HelpCommands(const std::string& text) {
  std::vector<std::string> commands;
  std::istringstream help(text);
  std::string line;
  bool inside = false;
  while (std::getline(help, line)) {
    if (line == "commands:") {
      inside = true;
    } else if (line.empty()) {
      inside = false;
    } else if (inside && line.size() > 2 && line.compare(0, 2, "  ") == 0 &&
               std::islower(static_cast<unsigned char>(line[2]))) {
      commands.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
  }
  return commands;
}

// The presets' labels in a Turtle file (rdfs:label "Warm"), each once, in
// the file's order.
std::vector<std::string> PresetLabels(const std::string& path) {
  std::vector<std::string> labels;
  std::ifstream in(path);
  std::string line;
  const std::string key = "rdfs:label \"";
  while (std::getline(in, line)) {
    const size_t at = line.find(key);
    if (at == std::string::npos) continue;
    const size_t start = at + key.size();
    const size_t end = line.find('"', start);
    if (end == std::string::npos) continue;
    const std::string label = line.substr(start, end - start);
    bool seen = false;
    for (const std::string& l : labels) seen = seen || l == label;
    if (!seen) labels.push_back(label);
  }
  return labels;
}

// The value kinds the completion knows.
std::string ArgumentKind(const OptionForm& form) {
  const std::string& a = form.argument;
  if (a.empty()) return "";
  if (a == "NAME=VALUE") return "control";
  if (a == "FILE") return "file";
  if (a == "DIR") return "dir";
  if (a == "TYPE") return "type";
  if (a.find('|') != std::string::npos) {
    // "json|FILE": the words, or a file name.
    for (const std::string& w : Split(a, '|')) {
      if (w == "FILE") return "words-or-file";
    }
    return "words";
  }
  return "value";
}

std::string WithoutSpaces(std::string text) {
  std::string out;
  for (char c : text) {
    if (c != ' ') out += c;
  }
  return out;
}

std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

// The options, and for those that take a value, which kind.
void BashOptionTables(std::ostream& out, const std::string& prefix, const std::vector<OptionForm>& options) {
  out << prefix << "_options=(";
  for (const OptionForm& form : options) {
    for (const std::string& name : form.names) out << " " << name;
  }
  out << ")\n";
  out << prefix << "_argument_kind() {\n  case $1 in\n";
  for (const OptionForm& form : options) {
    const std::string kind = ArgumentKind(form);
    if (kind.empty()) continue;
    out << "    ";
    for (size_t i = 0; i < form.names.size(); ++i) out << (i ? "|" : "") << form.names[i];
    out << ") echo " << kind;
    if (kind == "words" || kind == "words-or-file") {
      for (const std::string& w : Split(form.argument, '|')) {
        if (w != "FILE") out << " " << w;
      }
    }
    out << " ;;\n";
  }
  out << "    *) return 1 ;;\n  esac\n}\n";
}

// The values shown after "NAME=": the ends of the control's range and its
// default, in its unit (the unit is the hint), each once; a switch's words.
std::vector<std::string> ControlValues(int32_t i) {
  const ParamUnitInfo& info = kParamUnits[i];
  if (info.unit == ParamUnit::Switch) return {"on", "off"};
  std::vector<std::string> values;
  for (float x : {info.minimum, info.defaultValue, info.maximum}) {
    const std::string v = WithoutSpaces(ParamAssignment::FormatValue(i, UnitToNormalised(i, x)));
    bool seen = false;
    for (const std::string& s : values) seen = seen || s == v;
    if (!seen) values.push_back(v);
  }
  return values;
}

// Each control offered, and its values.
void BashControlTables(std::ostream& out, const std::string& prefix) {
  out << prefix << "_controls=(";
  for (int32_t i = 0; i < kParamCount; ++i) {
    if (!kParamUnits[i].hidden) out << " " << kParamUnits[i].name;
  }
  out << ")\n";
  out << prefix << "_control_values() {\n  case $1 in\n";
  for (int32_t i = 0; i < kParamCount; ++i) {
    if (kParamUnits[i].hidden) continue;
    out << "    " << kParamUnits[i].name << ") echo";
    for (const std::string& v : ControlValues(i)) out << " " << Quoted(v);
    out << " ;;\n";
  }
  out << "  esac\n}\n";
}

std::string BashTables(const std::string& prefix, const std::string& help, const std::vector<std::string>& presets) {
  std::ostringstream out;
  const std::vector<OptionForm> options = HelpOptions(help);
  if (options.empty()) throw std::runtime_error("no options in the help text");
  BashOptionTables(out, prefix, options);
  out << prefix << "_commands=(";
  for (const std::string& c : HelpCommands(help)) out << " " << c;
  out << ")\n";
  // Quoted for the shell: "(Default)" is a label too.
  out << prefix << "_presets=(";
  for (const std::string& p : presets) out << " " << Quoted(p);
  out << ")\n";
  out << prefix << "_types=(";
  for (const std::string& t : Split(OutputFormat::TypeList(), ',')) out << " " << t;
  out << ")\n";
  std::string extensions;
  for (const std::string& e : OutputFormat::Extensions()) extensions += (extensions.empty() ? "" : "|") + e;
  out << prefix << "_extensions=" << Quoted(extensions) << "\n";
  BashControlTables(out, prefix);
  return out.str();
}

// scdoc escapes: the characters it reads as markup.
std::string Scdoc(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string ManControls() {
  std::ostringstream out;
  for (int32_t i = 0; i < kParamCount; ++i) {
    const ParamUnitInfo& info = kParamUnits[i];
    if (info.hidden) continue;
    const char* symbol = UnitSymbol(info.unit);
    out << "*" << info.name << "*=_VALUE_\n";
    out << "\t" << Scdoc(info.meaning) << ". ";
    if (info.unit == ParamUnit::Switch) {
      out << "A switch: *on* or *off* (or 1 and 0)";
    } else {
      out << "Range " << Scdoc(ParamAssignment::FormatRange(i)) << ", in " << (*symbol == '%' ? "percent" : symbol);
    }
    out << "; default " << Scdoc(ParamAssignment::FormatValue(i, kParamInfo[i].defaultValue)) << ".\n\n";
  }
  return out.str();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int Generate(const std::string& mode, const std::string& templatePath, const std::string& outputPath,
             const std::vector<std::string>& more) {
  std::string generated;
  if (mode == "bash" && more.empty()) {
    generated = BashTables("_veltrane", Options::Usage(), {});
  } else if (mode == "bash" && more.size() == 3) {
    const std::vector<std::string> presets = PresetLabels(more[2]);
    if (presets.empty()) throw std::runtime_error("no preset labels in " + more[2]);
    generated = BashTables(more[0], ReadAll(more[1]), presets);
  } else if (mode == "man" && more.empty()) {
    generated = ManControls();
  } else {
    std::cerr << "veltrane-docgen: bad arguments for mode '" << mode
              << "' (see the usage at the top of DocGenMain.cpp)\n";
    return 2;
  }
  std::ifstream in(templatePath);
  if (!in) {
    std::cerr << "veltrane-docgen: cannot read " << templatePath << "\n";
    return 1;
  }
  std::ostringstream text;
  std::string line;
  int replaced = 0;
  while (std::getline(in, line)) {
    if (line == "@VELTRANE_GENERATED@") {
      text << generated;
      ++replaced;
    } else {
      text << line << "\n";
    }
  }
  if (replaced != 1) {
    std::cerr << "veltrane-docgen: " << templatePath << " must hold the line @VELTRANE_GENERATED@ once\n";
    return 1;
  }
  std::ofstream out(outputPath, std::ios::binary | std::ios::trunc);
  out << text.str();
  out.close();
  if (!out) {
    std::cerr << "veltrane-docgen: cannot write " << outputPath << "\n";
    std::remove(outputPath.c_str());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace veltrane

int main(int argc, char** argv) {
  if (argc != 4 && argc != 7) {
    std::cerr << "usage: veltrane-docgen bash|man TEMPLATE OUTPUT [PREFIX HELP PRESETS]\n";
    return 2;
  }
  try {
    return veltrane::Generate(argv[1], argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "veltrane-docgen: " << e.what() << "\n";
    return 1;
  }
}
