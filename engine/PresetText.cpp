/*
 * Turns preset text into a parameter block and back. Parse cuts each line at '#', splits it at
 * '=', finds the field by name and leaves the value to ParamAssignment. Format leaves out
 * parameters at their default, which works because Parse starts from the same defaults.
 */
#include "engine/PresetText.h"

#include <algorithm>
#include <cstring>

#include "engine/ParamAssignment.h"
#include "engine/ParamUnits.h"

namespace veltrane {

namespace {

constexpr unsigned char kTab = '\t';
constexpr unsigned char kLineFeed = '\n';
constexpr unsigned char kCarriageReturn = '\r';
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// Carriage return counts as blank, so files with CR LF line ends parse like those with LF alone.
bool Blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string Trim(const std::string& s) {
  size_t first = 0;
  size_t last = s.size();
  while (first < last && Blank(s[first])) ++first;
  while (last > first && Blank(s[last - 1])) --last;
  return s.substr(first, last - first);
}

// Compares the representation, so 0.0 and -0.0 differ although == calls them equal.
bool SameBits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

// Bytes from 0x80 up pass, which lets UTF-8 text and its byte order mark through. Empty input
// counts as text.
bool PresetText::LooksLikeText(const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = bytes[i];
    if (c == kDelete) return false;
    if (c < kFirstPrintable && c != kTab && c != kLineFeed && c != kCarriageReturn) return false;
  }
  return true;
}

bool PresetText::Parse(const std::string& text, const std::string& name, ParamBlock* out,
                       std::vector<Message>* warnings, Message* error) {
  // Lines are applied to a local block, so a failure halfway leaves the caller's block untouched.
  ParamBlock block = ParamBlock::Defaults();
  std::vector<Message> found;
  // Zero means not set yet, which is unambiguous because lines count from 1.
  int32_t setOnLine[kParamCount] = {};
  size_t pos = text.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0;
  int32_t line = 0;
  auto fail = [&](const std::string& message) {
    error->line = line;
    error->text = name + ":" + std::to_string(line) + ": " + message;
    return false;
  };
  while (pos < text.size()) {
    ++line;
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string content = text.substr(pos, end - pos);
    // Without a final line feed this goes one past the size, which still ends the loop.
    pos = end + 1;
    const size_t hash = content.find('#');
    if (hash != std::string::npos) content.erase(hash);
    content = Trim(content);
    if (content.empty()) continue;

    // Only the first '=' splits, so a second one becomes part of the value.
    const size_t eq = content.find('=');
    if (eq == std::string::npos) return fail("expected NAME = VALUE, got '" + content + "'");
    const std::string key = Trim(content.substr(0, eq));
    const std::string value = Trim(content.substr(eq + 1));
    const int32_t field = FindParam(key.c_str());
    if (field < 0) {
      return fail("unknown parameter '" + key + "'; valid names: " + ParamAssignment::ValidNames());
    }
    if (setOnLine[field] != 0) {
      return fail(key + " is already set on line " + std::to_string(setOnLine[field]));
    }
    ParamAssignment assignment;
    std::string message;
    const std::string where = name + ":" + std::to_string(line) + ": " + key;
    if (!ParamAssignment::ParseValue(field, value, where, &assignment, &message)) {
      // ParseValue was given the position in where, so its message is used as it is; fail would
      // put the position in front again.
      error->line = line;
      error->text = message;
      return false;
    }
    if (!assignment.warning.empty()) found.push_back(Message{line, assignment.warning});
    block[field] = assignment.value;
    setOnLine[field] = line;
  }
  *out = block;
  if (warnings != nullptr) *warnings = found;
  return true;
}

std::string PresetText::Format(const ParamBlock& params, const std::vector<std::string>& header) {
  std::string text;
  for (const std::string& h : header) text += "# " + h + "\n";
  const ParamBlock defaults = ParamBlock::Defaults();
  size_t width = 0;
  // The width covers skipped parameters too, so the '=' column is the same in every preset and the
  // padding below cannot go negative.
  for (int32_t i = 0; i < kParamCount; ++i) width = std::max(width, std::strlen(kParamUnits[i].name));
  for (int32_t i = 0; i < kParamCount; ++i) {
    const float v = ClampParam(params[i]);
    const bool isSwitch = kParamUnits[i].unit == ParamUnit::Switch;
    // Switches compare as on or off, so eqOn stored as 0.5 matches its default of on and is left
    // out. Other values compare by bits, so even the smallest difference is written.
    const bool atDefault = isSwitch ? (v != 0.0f) == (defaults[i] != 0.0f) : SameBits(v, defaults[i]);
    if (atDefault) continue;
    std::string line = kParamUnits[i].name;
    line.append(width - line.size(), ' ');
    line += " = " + ParamAssignment::FormatValue(i, v);
    // Say what a hidden field is, so nobody takes it for a control.
    if (kParamUnits[i].hidden) line += "  # kept from an old record; no effect";
    text += line + "\n";
  }
  return text;
}

}  // namespace veltrane
