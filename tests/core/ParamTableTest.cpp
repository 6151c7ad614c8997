// The parameter table against what is written about it elsewhere: the
// guide's two control tables (what each control does, its range, default and
// mapping; its names on the panel, the control interface and the plugin) and
// the band frequencies that labels name.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/ParamAssignment.h"
#include "engine/ParamBlock.h"
#include "engine/ParamUnits.h"

namespace veltrane {
namespace {

std::string Text(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// The normalised value as the guide writes it, built from the table's range
// (a range edited in the table but not in the guide shows here).
std::string MappingText(const ParamUnitInfo& info) {
  const double min = info.minimum;
  const double span = static_cast<double>(info.maximum) - info.minimum;
  switch (info.unit) {
    case ParamUnit::Percent:
      return "% / " + Text(span);
    case ParamUnit::EqDecibel:
      return "(dB " + std::string(min < 0 ? "+ " : "- ") + Text(min < 0 ? -min : min) + ") / " + Text(span);
    case ParamUnit::LoudnessDecibel:
      return "dB / " + Text(span);
    case ParamUnit::VolumeDecibel:
      return "(dB / " + Text(info.maximum) + " + 1) / 2";
    case ParamUnit::Switch:
      return "1 / 0";
    case ParamUnit::Fraction:
      break;
  }
  return "v";
}

// The rows of the Markdown table that follows `heading` in the guide, each
// split into its cells, the header and the rule left out.
std::vector<std::vector<std::string>> GuideTable(const std::string& header) {
  std::ifstream in(std::string(VELTRANE_SOURCE_DIR) + "/docs/guide.md");
  EXPECT_TRUE(in.good()) << "docs/guide.md";
  std::vector<std::vector<std::string>> rows;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside) {
      inside = line == header;
      if (inside) std::getline(in, line);  // the rule under the header
      continue;
    }
    if (line.empty() || line[0] != '|') break;
    std::vector<std::string> cells;
    std::stringstream cellsText(line.substr(1));
    std::string cell;
    while (std::getline(cellsText, cell, '|')) {
      const size_t first = cell.find_first_not_of(' ');
      const size_t last = cell.find_last_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    rows.push_back(cells);
  }
  EXPECT_FALSE(rows.empty()) << "no table under '" << header << "'";
  return rows;
}

std::string Quoted(const char* name) {
  return std::string("`") + name + "`";
}

// Every control a user is offered has its row in the guide's table, in table
// order, with the table's meaning, range, default and mapping; the reserved
// fields have none.
TEST(ParamTable, TheGuidesControlTableIsTheTable) {
  const auto rows = GuideTable("| name | what it does | range | default | normalised value v |");
  size_t row = 0;
  for (int32_t f = 0; f < kParamCount; ++f) {
    const ParamUnitInfo& info = kParamUnits[f];
    if (info.hidden) continue;
    SCOPED_TRACE(info.name);
    ASSERT_LT(row, rows.size()) << "the guide's table ends early";
    const std::vector<std::string>& cells = rows[row++];
    ASSERT_EQ(cells.size(), 5u);
    EXPECT_EQ(cells[0], Quoted(info.name));
    EXPECT_EQ(cells[1], info.meaning);
    EXPECT_EQ(cells[2], ParamAssignment::FormatRange(f));
    EXPECT_EQ(cells[3], ParamAssignment::FormatValue(f, ParamBlock::Defaults()[f]));
    EXPECT_EQ(cells[4], MappingText(info));
  }
  EXPECT_EQ(row, rows.size()) << "the guide lists controls the table does not";
}

// The guide's counterparts: the control interface's accessor and the
// plugin's port symbol of every control (the port is the control's own name;
// the bypass switch is the plugin's inverse "enabled" port; link has none).
TEST(ParamTable, TheGuidesCounterpartsAreTheTables) {
  std::map<std::string, std::vector<std::string>> byName;
  for (const auto& cells : GuideTable("| tool `--set` | panel widget | `IEffectControl` | LV2 port symbol |")) {
    ASSERT_EQ(cells.size(), 4u);
    EXPECT_TRUE(byName.emplace(cells[0], cells).second) << cells[0] << " twice";
  }
  size_t listed = 0;
  for (int32_t f = 0; f < kParamCount; ++f) {
    const ParamUnitInfo& info = kParamUnits[f];
    if (info.hidden) continue;
    SCOPED_TRACE(info.name);
    const auto row = byName.find(Quoted(info.name));
    ASSERT_NE(row, byName.end()) << "no row in the guide";
    ++listed;
    const std::vector<std::string>& cells = row->second;
    EXPECT_EQ(cells[2].rfind("`put_" + std::string(info.accessor) + "`", 0), 0u) << cells[2];
    const std::string port = f == kBypass ? "`enabled`" : f == kLink ? "—" : Quoted(info.name);
    EXPECT_EQ(cells[3].rfind(port, 0), 0u) << cells[3];
  }
  EXPECT_EQ(listed, byName.size()) << "the guide lists controls the table does not";
}

// A control that names a band names the one the engine sets, and only the
// EQ gains set one.
TEST(ParamTable, BandsNamedAreTheBandsTheEngineSets) {
  Engine engine;
  ParamBlock p = ParamBlock::Defaults();
  ASSERT_EQ(engine.ApplyParams(p), kOk);
  const std::map<int32_t, float> applied = {{kEqLow, engine.Applied().lowFrequency},
                                            {kEqHigh, engine.Applied().highFrequency}};
  for (int32_t f = 0; f < kParamCount; ++f) {
    const ParamUnitInfo& info = kParamUnits[f];
    SCOPED_TRACE(info.name);
    const bool names = std::string(info.label).find(" Hz") != std::string::npos ||
                       std::string(info.meaning).find(" Hz") != std::string::npos;
    EXPECT_EQ(names, info.bandHz > 0.0f);
    if (info.bandHz <= 0.0f) continue;
    const std::string hz = Text(info.bandHz) + " Hz";
    EXPECT_NE(std::string(info.label).find(hz), std::string::npos) << info.label;
    EXPECT_NE(std::string(info.meaning).find(hz), std::string::npos) << info.meaning;
    ASSERT_EQ(applied.count(f), 1u);
    EXPECT_EQ(applied.at(f), info.bandHz);
  }
  EXPECT_EQ(engine.Applied().lowQ, kParamUnits[kEqLow].bandQ);
  EXPECT_EQ(engine.Applied().highQ, kParamUnits[kEqHigh].bandQ);
}

// Each accessor names one field, and names, labels and accessors are each
// used once.
TEST(ParamTable, NamesLabelsAndAccessorsAreEachUsedOnce) {
  std::set<std::string> names, labels, accessors;
  for (int32_t f = 0; f < kParamCount; ++f) {
    const ParamUnitInfo& info = kParamUnits[f];
    EXPECT_TRUE(names.insert(info.name).second) << info.name;
    EXPECT_TRUE(labels.insert(info.label).second) << info.label;
    EXPECT_TRUE(accessors.insert(info.accessor).second) << info.accessor;
    EXPECT_EQ(FindParamByAccessor(info.accessor), f);
    EXPECT_EQ(FindParam(info.name), f);
    EXPECT_EQ(kParamInfo[f].name, info.name);
    EXPECT_EQ(kParamInfo[f].kind == ParamKind::Switch, info.unit == ParamUnit::Switch) << info.name;
  }
  EXPECT_EQ(FindParamByAccessor("Volume"), -1);
}

}  // namespace
}  // namespace veltrane
