#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/units/units.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/ParamRecord.h"
#include "engine/ParamUnits.h"
#include "lv2/PluginHost.h"
#include "lv2/PortLayout.h"
#include "support/AllocationCounter.h"
#include "support/ParamSettings.h"
#include "support/TestSignal.h"

VELTRANE_COUNT_ALLOCATIONS()

namespace veltrane {
namespace {

using test::PluginHost;
using test::PluginInstance;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

PluginHost& Host() {
  static PluginHost host(VELTRANE_LV2_BUNDLE);
  return host;
}

std::vector<float> Music(uint32_t frames, uint32_t channels, uint32_t rate, uint32_t seed = 7) {
  return test::TestSignal(rate, seed).FramesFloat(frames, channels);
}

struct PluginCase {
  const char* uri;
  const PortLayout* layout;
};

const PluginCase kPlugins[] = {{PluginHost::kStereoUri, &PortLayout::Stereo()},
                               {PluginHost::kMonoUri, &PortLayout::Mono()}};

// The Turtle files and the plugin agree on every port: index, symbol,
// direction, and for each control every fact the parameter table holds that
// a port carries (kParamUnits): the symbol (the control's name; the mono
// plugin's one volume is "volume"), the name (the table's label), the unit,
// the range and default in it, and whether it is a switch, so a host shows
// what the plugin maps.
TEST(Lv2Host, TurtlePortsMatchThePluginsTable) {
  LilvWorld* world = Host().World();
  LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
  LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
  LilvNode* toggled = lilv_new_uri(world, LV2_CORE__toggled);
  LilvNode* enabled = lilv_new_uri(world, LV2_CORE_PREFIX "enabled");
  LilvNode* hardRt = lilv_new_uri(world, LV2_CORE__hardRTCapable);
  LilvNode* designationKey = lilv_new_uri(world, LV2_CORE__designation);
  LilvNode* unitKey = lilv_new_uri(world, LV2_UNITS__unit);
  LilvNode* commentKey = lilv_new_uri(world, LILV_NS_RDFS "comment");
  for (const PluginCase& c : kPlugins) {
    SCOPED_TRACE(c.uri);
    const LilvPlugin* plugin = Host().Plugin(c.uri);
    ASSERT_NE(plugin, nullptr);
    const uint32_t count = lilv_plugin_get_num_ports(plugin);
    ASSERT_EQ(count, c.layout->Count());
    std::vector<float> minimum(count), maximum(count), defaults(count);
    lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), defaults.data());
    for (uint32_t i = 0; i < count; ++i) {
      const PortInfo& info = c.layout->Port(i);
      SCOPED_TRACE(info.symbol);
      const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
      EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), info.symbol);
      const bool isInput = lilv_port_is_a(plugin, port, input);
      const bool isAudio = lilv_port_is_a(plugin, port, audio);
      switch (info.role) {
        case PortRole::AudioIn:
        case PortRole::AudioOut:
          EXPECT_TRUE(isAudio);
          EXPECT_EQ(isInput, info.role == PortRole::AudioIn);
          break;
        case PortRole::Control: {
          const ParamUnitInfo& unit = kParamUnits[info.field];
          EXPECT_TRUE(isInput && !isAudio);
          EXPECT_EQ(minimum[i], unit.minimum);
          EXPECT_EQ(maximum[i], unit.maximum);
          EXPECT_EQ(defaults[i], unit.defaultValue);
          EXPECT_EQ(lilv_port_has_property(plugin, port, toggled), unit.unit == ParamUnit::Switch);
          EXPECT_EQ(UnitToNormalised(info.field, defaults[i]), ParamBlock::Defaults()[info.field])
              << "the port default is the (Default) value";
          const bool monoVolume = c.layout->Channels() == 1 && info.field == kVolumeLeft;
          EXPECT_STREQ(info.symbol, monoVolume ? "volume" : unit.name);
          LilvNode* name = lilv_port_get_name(plugin, port);
          ASSERT_NE(name, nullptr);
          EXPECT_STREQ(lilv_node_as_string(name), monoVolume ? "Volume" : unit.label);
          lilv_node_free(name);
          LilvNodes* units = lilv_port_get_value(plugin, port, unitKey);
          const char* expectedUnit = unit.unit == ParamUnit::Percent  ? LV2_UNITS__pc
                                     : unit.unit == ParamUnit::Switch ? nullptr
                                                                      : LV2_UNITS__db;
          if (expectedUnit == nullptr) {
            EXPECT_EQ(units, nullptr) << "a switch has no unit";
          } else {
            ASSERT_NE(units, nullptr);
            EXPECT_STREQ(lilv_node_as_uri(lilv_nodes_get_first(units)), expectedUnit);
          }
          lilv_nodes_free(units);
          LilvNodes* comment = lilv_port_get_value(plugin, port, commentKey);
          EXPECT_NE(comment, nullptr) << "every control says what it does";
          lilv_nodes_free(comment);
          break;
        }
        case PortRole::Enabled: {
          EXPECT_TRUE(isInput && !isAudio);
          EXPECT_EQ(defaults[i], 1.0f);
          LilvNodes* designation = lilv_port_get_value(plugin, port, designationKey);
          ASSERT_NE(designation, nullptr);
          EXPECT_TRUE(lilv_node_equals(lilv_nodes_get_first(designation), enabled));
          lilv_nodes_free(designation);
          break;
        }
        case PortRole::Peak:
          EXPECT_FALSE(isInput || isAudio);
          EXPECT_EQ(minimum[i], 0.0f);
          EXPECT_EQ(maximum[i], 1.0f);
          break;
        case PortRole::Latency:
          EXPECT_FALSE(isInput || isAudio);
          EXPECT_EQ(lilv_plugin_get_latency_port_index(plugin), i);
          break;
      }
    }
    EXPECT_TRUE(lilv_plugin_has_feature(plugin, hardRt));
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    EXPECT_EQ(lilv_nodes_size(required), 0u) << "nothing is truly required";
    lilv_nodes_free(required);
  }
  for (LilvNode* n : {input, audio, toggled, enabled, hardRt, designationKey, unitKey, commentKey}) lilv_node_free(n);
}

// Rates in 8000..384000 Hz are taken, others refused.
TEST(Lv2Host, InstantiatesOnlyForRatesTheEngineTakes) {
  const struct {
    double rate;
    bool ok;
  } rates[] = {{8000, true},    {44100, true}, {384000, true}, {7999, false},
               {384001, false}, {0, false},    {-44100, false}};
  for (const PluginCase& c : kPlugins) {
    for (const auto& r : rates) {
      PluginInstance instance(Host(), c.uri, r.rate);
      EXPECT_EQ(instance.Ok(), r.ok) << c.uri << " at " << r.rate << " Hz";
    }
  }
}

// At the extreme rates and a common one: every control NaN (so each takes
// its port's default), NaN and infinities in the audio, runs of 0, 1 and
// 8192 frames. Output stays finite and in range, the meters in 0..1, the
// latency that of the defaults, and no run allocates.
TEST(Lv2Host, NaNControlsAndAudioAtEveryRateRunWithoutAllocating) {
  for (const PluginCase& c : kPlugins) {
    for (double rate : {8000.0, 44100.0, 384000.0}) {
      SCOPED_TRACE(testing::Message() << c.uri << " at " << rate << " Hz");
      PluginInstance plugin(Host(), c.uri, rate);
      ASSERT_TRUE(plugin.Ok());
      for (uint32_t i = 0; i < c.layout->Count(); ++i) {
        const PortInfo& info = c.layout->Port(i);
        if (info.role == PortRole::Control || info.role == PortRole::Enabled) plugin.Control(info.symbol) = kNaN;
      }
      plugin.Activate();
      const std::vector<float> music = Music(PluginInstance::kMaxBlock, 1, static_cast<uint32_t>(rate));
      for (int pass = 0; pass < 3; ++pass) {
        for (uint32_t n : {0u, 1u, 8192u, 1u, 8192u}) {
          for (uint32_t ch = 0; ch < plugin.Channels(); ++ch) {
            std::vector<float>& in = plugin.Input(ch);
            for (uint32_t f = 0; f < n; ++f) in[f] = music[f];
            if (n > 3) {
              in[n / 3] = kNaN;
              in[n / 2] = kInf;
              in[n - 1] = -kInf;
            } else if (n == 1) {
              in[0] = kNaN;
            }
            std::vector<float>& out = plugin.Output(ch);
            for (uint32_t f = 0; f < n; ++f) out[f] = kNaN;  // so a frame left unwritten shows
          }
          const int64_t before = test::AllocationCount();
          plugin.Run(n);
          ASSERT_EQ(test::AllocationCount(), before) << "run(" << n << ") allocated";
          for (uint32_t ch = 0; ch < plugin.Channels(); ++ch) {
            for (uint32_t f = 0; f < n; ++f) {
              const float y = plugin.Output(ch)[f];
              ASSERT_TRUE(std::isfinite(y) && std::fabs(y) <= 1.0f) << "frame " << f << " channel " << ch << ": " << y;
            }
          }
          EXPECT_EQ(plugin.Control("latency"), 1536.0f) << "the defaults run every group";
          for (uint32_t i = 0; i < c.layout->Count(); ++i) {
            if (c.layout->Port(i).role != PortRole::Peak) continue;
            const float level = plugin.Control(c.layout->Port(i).symbol);
            EXPECT_TRUE(level >= 0.0f && level <= 1.0f) << level;
          }
        }
        // A second stream after deactivate/activate runs the same way.
        plugin.Deactivate();
        plugin.Activate();
      }
    }
  }
}

// The counting allocator really sees the plugin's allocations: making an
// instance (which builds the engine's stages) counts.
TEST(Lv2Host, TheAllocationCounterSeesThePlugin) {
  const int64_t before = test::AllocationCount();
  PluginInstance plugin(Host(), PluginHost::kStereoUri, 48000);
  ASSERT_TRUE(plugin.Ok());
  EXPECT_GT(test::AllocationCount(), before);
}

// The latency port reports the chain's delay under the switches in force and
// follows a switch changed mid-stream from the next run on.
TEST(Lv2Host, LatencyPortFollowsTheSwitchesMidStream) {
  const struct {
    float eqOn, limitOn, enabled;
    float latency;
  } steps[] = {{1, 1, 1, 1536}, {0, 1, 1, 512}, {0, 0, 1, 0}, {1, 0, 1, 1024}, {1, 1, 0, 0}, {1, 1, 1, 1536}};
  for (const PluginCase& c : kPlugins) {
    SCOPED_TRACE(c.uri);
    PluginInstance plugin(Host(), c.uri, 44100);
    ASSERT_TRUE(plugin.Ok());
    plugin.Activate();
    const std::vector<float> music = Music(30000, plugin.Channels(), 44100);
    plugin.Process(music, 256);
    for (const auto& s : steps) {
      plugin.Control("eqOn") = s.eqOn;
      plugin.Control("limitOn") = s.limitOn;
      plugin.Control("enabled") = s.enabled;
      plugin.Run(64);
      EXPECT_EQ(plugin.Control("latency"), s.latency)
          << "eqOn " << s.eqOn << " limitOn " << s.limitOn << " enabled " << s.enabled;
    }
  }
}

// Sets every control input of `plugin` from `values` (symbol, value in the
// port's unit); the rest stay at their defaults.
void SetControls(PluginInstance& plugin, const std::vector<std::pair<std::string, float>>& values) {
  for (const auto& v : values) plugin.Control(v.first) = v.second;
}

const std::vector<std::pair<std::string, float>> kBusy = {
    {"bass", 70},           {"excite", 40},          {"eqLow", 6},      {"eqHigh", -3},
    {"reverbFeedback", 60}, {"reverbDiffusion", 50}, {"reverbMix", 30}, {"limit", 6},
    {"volumeLeft", -2},     {"volume", -2}};

std::vector<std::pair<std::string, float>> ForPlugin(const PluginCase& c,
                                                     const std::vector<std::pair<std::string, float>>& values) {
  std::vector<std::pair<std::string, float>> out;
  for (const auto& v : values) {
    if (c.layout->Find(v.first.c_str()) >= 0) out.push_back(v);
  }
  return out;
}

// Activate starts a fresh stream, and its first run starts it with the
// controls in force at that run: a long-used instance whose controls were
// changed after activate gives what a new instance set up that way gives,
// without allocating in that first run. Output also does not depend on the
// host's block size, nor on whether input and output share a buffer.
TEST(Lv2Host, FirstRunAfterActivateIsAFreshStreamWithTheControlsThenInForce) {
  for (const PluginCase& c : kPlugins) {
    SCOPED_TRACE(c.uri);
    const uint32_t channels = c.layout->Channels();
    const std::vector<float> before = Music(20000, channels, 48000, 3);
    const std::vector<float> music = Music(12000, channels, 48000, 4);

    PluginInstance fresh(Host(), c.uri, 48000);
    ASSERT_TRUE(fresh.Ok());
    SetControls(fresh, ForPlugin(c, kBusy));
    fresh.Activate();
    const std::vector<float> expected = fresh.Process(music, 512);

    PluginInstance used(Host(), c.uri, 48000);
    ASSERT_TRUE(used.Ok());
    used.Activate();
    used.Process(before, 333);
    used.Deactivate();
    used.Activate();
    SetControls(used, ForPlugin(c, kBusy));  // after activate, before the first run
    // The first run by hand, so that only the plugin can allocate in it.
    const uint32_t first = 1000;
    for (uint32_t ch = 0; ch < channels; ++ch) {
      for (uint32_t f = 0; f < first; ++f) used.Input(ch)[f] = music[f * channels + ch];
    }
    const int64_t count = test::AllocationCount();
    used.Run(first);
    EXPECT_EQ(test::AllocationCount(), count) << "the first run allocated";
    std::vector<float> got(first * channels);
    for (uint32_t ch = 0; ch < channels; ++ch) {
      for (uint32_t f = 0; f < first; ++f) got[f * channels + ch] = used.Output(ch)[f];
    }
    const std::vector<float> rest =
        used.Process(std::vector<float>(music.begin() + first * channels, music.end()), 4097);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_TRUE(got == expected) << "the restarted stream differs from a new instance's";

    PluginInstance inPlace(Host(), c.uri, 48000);
    ASSERT_TRUE(inPlace.Ok());
    inPlace.ShareAudioBuffers();
    SetControls(inPlace, ForPlugin(c, kBusy));
    inPlace.Activate();
    EXPECT_TRUE(inPlace.Process(music, 1) == expected) << "in place, one frame per run";
  }
}

std::vector<uint8_t> SaveRecord(PluginInstance& plugin) {
  const auto* state =
      static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(plugin.Raw(), LV2_STATE__interface));
  std::vector<uint8_t> out;
  auto store = [](LV2_State_Handle handle, uint32_t, const void* value, size_t size, uint32_t, uint32_t) {
    const auto* b = static_cast<const uint8_t*>(value);
    static_cast<std::vector<uint8_t>*>(handle)->assign(b, b + size);
    return LV2_STATE_SUCCESS;
  };
  EXPECT_EQ(state->save(lilv_instance_get_handle(plugin.Raw()), store, &out, 0, Host().Features()), LV2_STATE_SUCCESS);
  return out;
}

// The settings record a host saves and restores through the state interface,
// reserved fields and the panel's link switch included, and the output that
// comes of it. The record first comes in through the plugin's own restore
// (a project saved elsewhere), then two controls change; lilv saves the state
// with the port values, writes it as Turtle, reads it back and restores it
// into a new instance.
TEST(Lv2Host, StateRoundTripRestoresTheRecordAndTheOutput) {
  ParamBlock record = test::ParamsWith({{kReserved16, 0.125f},
                                        {kReserved20, 0.875f},
                                        {kReserved28, 0.3f},
                                        {kReserved32, 1.0f},
                                        {kLink, 1.0f},
                                        {kBass, 0.37f},
                                        {kStereo, 0.61f},
                                        {kEqHigh, 0.71f},
                                        {kReverbMix, 0.23f},
                                        {kLimitOn, 0.0f}});
  uint8_t bytes[ParamRecord::kSize];
  ParamRecord::Serialise(record, bytes);

  for (const PluginCase& c : kPlugins) {
    SCOPED_TRACE(c.uri);
    const uint32_t channels = c.layout->Channels();
    const std::vector<float> music = Music(15000, channels, 44100, 5);

    // The record goes in through the plugin's own restore, as a host that
    // loads a project with a record saved elsewhere would.
    PluginInstance original(Host(), c.uri, 44100);
    ASSERT_TRUE(original.Ok());
    const auto* state =
        static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(original.Raw(), LV2_STATE__interface));
    ASSERT_NE(state, nullptr);
    struct Source {
      const uint8_t* bytes;
      uint32_t type;
    } source{bytes, Host().Map()->map(Host().Map()->handle, LV2_ATOM__Chunk)};
    auto retrieve = [](LV2_State_Handle handle, uint32_t, size_t* size, uint32_t* type,
                       uint32_t* flags) -> const void* {
      const auto* s = static_cast<const Source*>(handle);
      *size = ParamRecord::kSize;
      *type = s->type;
      *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
      return s->bytes;
    };
    ASSERT_EQ(state->restore(lilv_instance_get_handle(original.Raw()), retrieve, &source, 0, Host().Features()),
              LV2_STATE_SUCCESS);
    original.Control("excite") = 40.0f;
    original.Control("eqLow") = 6.0f;
    original.Activate();
    const std::vector<float> expected = original.Process(music, 700);
    EXPECT_EQ(original.Control("latency"), 1024.0f) << "limitOn off came with the record";
    ParamBlock changed = record;
    changed[kExcite] = 0.4f;
    changed[kEqLow] = 0.8f;
    uint8_t changedBytes[ParamRecord::kSize];
    ParamRecord::Serialise(changed, changedBytes);
    EXPECT_EQ(SaveRecord(original), std::vector<uint8_t>(changedBytes, changedBytes + sizeof changedBytes));

    struct Ports {
      PluginInstance* plugin;
      uint32_t floatType;
    } ports{&original, Host().Map()->map(Host().Map()->handle, LV2_ATOM__Float)};
    auto getValue = [](const char* symbol, void* data, uint32_t* size, uint32_t* type) -> const void* {
      auto* p = static_cast<Ports*>(data);
      *size = sizeof(float);
      *type = p->floatType;
      return &p->plugin->Control(symbol);
    };
    LilvState* saved = lilv_state_new_from_instance(original.Plugin(), original.Raw(), Host().Map(), nullptr, nullptr,
                                                    nullptr, nullptr, getValue, &ports,
                                                    LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, Host().Features());
    ASSERT_NE(saved, nullptr);
    char* text =
        lilv_state_to_string(Host().World(), Host().Map(), Host().Unmap(), saved, "urn:veltrane:test:state", nullptr);
    lilv_state_free(saved);
    ASSERT_NE(text, nullptr);
    LilvState* loaded = lilv_state_new_from_string(Host().World(), Host().Map(), text);
    lilv_free(text);
    ASSERT_NE(loaded, nullptr);

    PluginInstance restored(Host(), c.uri, 44100);
    ASSERT_TRUE(restored.Ok());
    auto setValue = [](const char* symbol, void* data, const void* value, uint32_t size, uint32_t) {
      if (size == sizeof(float)) std::memcpy(&static_cast<PluginInstance*>(data)->Control(symbol), value, size);
    };
    lilv_state_restore(loaded, restored.Raw(), setValue, &restored, 0, Host().Features());
    lilv_state_free(loaded);
    restored.Activate();
    EXPECT_TRUE(restored.Process(music, 700) == expected) << "the restored instance sounds different";

    EXPECT_EQ(SaveRecord(restored), std::vector<uint8_t>(changedBytes, changedBytes + sizeof changedBytes))
        << "the restored instance saves another record";
  }
}

}  // namespace
}  // namespace veltrane

namespace veltrane {
namespace {

struct RecordSource {
  std::vector<uint8_t> bytes;
  uint32_t type;
};

LV2_State_Status RestoreRecord(PluginInstance& plugin, const RecordSource& source) {
  const auto* state =
      static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(plugin.Raw(), LV2_STATE__interface));
  auto retrieve = [](LV2_State_Handle handle, uint32_t, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
    const auto* s = static_cast<const RecordSource*>(handle);
    *size = s->bytes.size();
    *type = s->type;
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return s->bytes.data();
  };
  return state->restore(lilv_instance_get_handle(plugin.Raw()), retrieve, const_cast<RecordSource*>(&source), 0,
                        Host().Features());
}

// A record restored after the host wrote a control (but before a run took
// it) wins over that control; one that is not a settings record (wrong
// length, size field or id, or not a chunk) is refused and changes nothing.
TEST(Lv2Host, RestoreTakesOnlyRecordsAndWinsOverControlsNotYetTaken) {
  const uint32_t chunk = Host().Map()->map(Host().Map()->handle, LV2_ATOM__Chunk);
  ParamBlock record = test::ParamsWith({{kBass, 0.25f}, {kReserved20, 0.0f}});
  RecordSource good{std::vector<uint8_t>(ParamRecord::kSize), chunk};
  ParamRecord::Serialise(record, good.bytes.data());

  PluginInstance plugin(Host(), PluginHost::kStereoUri, 44100);
  ASSERT_TRUE(plugin.Ok());
  plugin.Activate();
  plugin.Control("bass") = 70.0f;
  ASSERT_EQ(RestoreRecord(plugin, good), LV2_STATE_SUCCESS);
  plugin.Run(16);
  EXPECT_EQ(SaveRecord(plugin), good.bytes);

  RecordSource shortRecord{std::vector<uint8_t>(good.bytes.begin(), good.bytes.end() - 4), chunk};
  RecordSource wrongSize = good;
  wrongSize.bytes[0] = 100;
  RecordSource wrongId = good;
  wrongId.bytes[ParamRecord::kIdOffset] ^= 1;
  RecordSource wrongType = good;
  wrongType.type = Host().Map()->map(Host().Map()->handle, LV2_ATOM__String);
  for (const RecordSource* bad : {&shortRecord, &wrongSize, &wrongId, &wrongType}) {
    EXPECT_NE(RestoreRecord(plugin, *bad), LV2_STATE_SUCCESS);
    EXPECT_EQ(SaveRecord(plugin), good.bytes);
  }

  // Without a URID map the plugin runs but has no state to offer.
  PluginInstance bare(Host(), PluginHost::kStereoUri, 44100, false);
  ASSERT_TRUE(bare.Ok());
  EXPECT_EQ(RestoreRecord(bare, good), LV2_STATE_ERR_NO_FEATURE);
}

// Every preset in presets.ttl, applied as a host applies it (lilv restores
// its port values), and "(Default)" gives what an untouched instance gives;
// the musical presets each sound clearly different from it and from each
// other: at least 1 dB of difference signal below the output, compared
// pairwise on the same music.
TEST(Lv2Host, PresetsAreDistinctAndDefaultIsThePortDefaults) {
  LilvWorld* world = Host().World();
  LilvNode* presetClass = lilv_new_uri(world, LV2_PRESETS__Preset);
  for (const PluginCase& c : kPlugins) {
    SCOPED_TRACE(c.uri);
    const uint32_t channels = c.layout->Channels();
    const std::vector<float> music = Music(44100, channels, 44100, 9);
    PluginInstance untouched(Host(), c.uri, 44100);
    untouched.Activate();
    const std::vector<float> reference = untouched.Process(music, 1024);

    LilvNodes* presets = lilv_plugin_get_related(Host().Plugin(c.uri), presetClass);
    ASSERT_NE(presets, nullptr);
    std::vector<std::pair<std::string, std::vector<float>>> outputs;
    LILV_FOREACH(nodes, i, presets) {
      const LilvNode* preset = lilv_nodes_get(presets, i);
      lilv_world_load_resource(world, preset);
      LilvState* state = lilv_state_new_from_world(world, Host().Map(), preset);
      ASSERT_NE(state, nullptr);
      PluginInstance plugin(Host(), c.uri, 44100);
      auto setValue = [](const char* symbol, void* data, const void* value, uint32_t size, uint32_t) {
        if (size == sizeof(float)) std::memcpy(&static_cast<PluginInstance*>(data)->Control(symbol), value, size);
      };
      lilv_state_restore(state, plugin.Raw(), setValue, &plugin, 0, Host().Features());
      const std::string label = lilv_state_get_label(state);
      lilv_state_free(state);
      plugin.Activate();
      outputs.emplace_back(label, plugin.Process(music, 1024));
    }
    lilv_nodes_free(presets);
    ASSERT_GE(outputs.size(), 4u) << "(Default) and at least three musical presets";

    auto energy = [](const std::vector<float>& a, const std::vector<float>* b) {
      double sum = 0.0;
      for (size_t k = 0; k < a.size(); ++k) {
        const double d = a[k] - (b != nullptr ? (*b)[k] : 0.0f);
        sum += d * d;
      }
      return sum;
    };
    bool sawDefault = false;
    for (size_t i = 0; i < outputs.size(); ++i) {
      if (outputs[i].first == "(Default)") {
        sawDefault = true;
        EXPECT_TRUE(outputs[i].second == reference);
        continue;
      }
      for (size_t j = 0; j < outputs.size(); ++j) {
        if (j == i) continue;
        // Difference energy at least that of a 1 dB level change.
        const double ratio = energy(outputs[i].second, &outputs[j].second) / energy(outputs[j].second, nullptr);
        EXPECT_GT(ratio, 0.0149) << outputs[i].first << " against " << outputs[j].first;
      }
    }
    EXPECT_TRUE(sawDefault);
  }
  lilv_node_free(presetClass);
}

}  // namespace
}  // namespace veltrane

namespace veltrane {
namespace {

// A host may save the state from another thread while the audio thread runs
// (the state interface allows it). The save reads the plugin's own copy of
// the settings, one atomic word per value: every record it gives is whole,
// and each value is one that the controls really held. Under the thread
// sanitizer this also shows that the save and the run share nothing else.
TEST(Lv2HostStress, SaveWhileRunningGivesWholeRecords) {
  PluginInstance plugin(Host(), PluginHost::kStereoUri, 48000);
  ASSERT_TRUE(plugin.Ok());
  plugin.Activate();
  std::atomic<bool> running{true};
  std::thread audio([&] {
    for (int i = 0; i < 3000; ++i) {
      plugin.Control("bass") = i % 2 == 0 ? 20.0f : 80.0f;
      plugin.Control("eqLow") = i % 3 == 0 ? -10.0f : 10.0f;
      plugin.Run(64);
    }
    running.store(false);
  });
  int saves = 0;
  int wrong = 0;
  while (running.load()) {
    ParamBlock block;
    const std::vector<uint8_t> record = SaveRecord(plugin);
    if (ParamRecord::Parse(record.data(), record.size(), &block) != ParamRecordStatus::Ok) ++wrong;
    if (block[kBass] != 0.0f && block[kBass] != 0.2f && block[kBass] != 0.8f) ++wrong;
    if (block[kEqLow] != 0.5f && block[kEqLow] != 0.0f && block[kEqLow] != 1.0f) ++wrong;
    ++saves;
  }
  audio.join();
  EXPECT_EQ(wrong, 0) << "of " << saves << " saves";
  EXPECT_GT(saves, 0);
}

}  // namespace
}  // namespace veltrane
