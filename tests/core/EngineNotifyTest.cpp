/*
 * Checks how the engine keeps window registrations and what it posts for them, using a fake host
 * that records each post. SlotRules is one continuous sequence, in which the later steps rely on
 * the slots left by the earlier ones. A posted value carries the notification code in its high
 * word and the registered id in its low word.
 */
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "engine/Engine.h"

namespace veltrane {
namespace {

// Windows are plain numbers here; a "destroyed" window no longer exists.
class FakeWindows : public NotifyHost {
 public:
  static WindowHandle Window(uintptr_t n) { return reinterpret_cast<WindowHandle>(n); }
  void Destroy(WindowHandle w) { destroyed.insert(w); }
  bool WindowExists(WindowHandle w) override { return destroyed.count(w) == 0; }
  void PostCommand(WindowHandle w, uint32_t wParam) override { posted.emplace_back(w, wParam); }

  std::set<WindowHandle> destroyed;
  std::vector<std::pair<WindowHandle, uint32_t>> posted;
};

TEST(EngineNotify, SlotRules) {
  Engine e;
  FakeWindows host;
  e.SetNotifyHost(&host);
  const WindowHandle a = FakeWindows::Window(0x10), b = FakeWindows::Window(0x20), c = FakeWindows::Window(0x30);

  EXPECT_EQ(e.RegisterNotify(c, 0), kOk) << "removing an unknown window succeeds";
  EXPECT_EQ(e.RegisterNotify(a, 5), kOk);
  EXPECT_EQ(e.RegisterNotify(a, 7), kOk) << "re-registration keeps one slot";
  EXPECT_EQ(e.RegisterNotify(b, 9), kOk);
  // Windows a and b hold both slots, so a third one is refused.
  EXPECT_EQ(e.RegisterNotify(c, 3), kOutOfMemory);

  e.Notify(NotifyInputFormat);
  ASSERT_EQ(host.posted.size(), 2u);
  // The first registration took the later slot, so b (in the earlier one) is posted first.
  EXPECT_EQ(host.posted[0], std::make_pair(b, 9u));
  EXPECT_EQ(host.posted[1], std::make_pair(a, 7u));

  host.posted.clear();
  host.Destroy(a);
  e.Notify(NotifyParamsLoaded);
  ASSERT_EQ(host.posted.size(), 1u);
  EXPECT_EQ(host.posted[0], std::make_pair(b, 100u * 65536u + 9u));
  EXPECT_EQ(e.RegisterNotify(c, 3), kOk) << "the destroyed window's slot was freed";

  host.posted.clear();
  // Id 0 removes b, which leaves only c, now in the slot a had, to receive the next notification.
  EXPECT_EQ(e.RegisterNotify(b, 0), kOk);
  e.Notify(NotifyOutputFormat);
  ASSERT_EQ(host.posted.size(), 1u);
  EXPECT_EQ(host.posted[0], std::make_pair(c, 65536u + 3u));
}

TEST(EngineNotify, IdKeepsOnlyItsLowWord) {
  Engine e;
  FakeWindows host;
  e.SetNotifyHost(&host);
  e.RegisterNotify(FakeWindows::Window(1), 0x12345u);
  e.Notify(NotifyOutputFormat);
  ASSERT_EQ(host.posted.size(), 1u);
  // 0x12345 is cut to 0x2345. Unmasked, the sum would be 0x22345 and the high word would read 2
  // instead of 1.
  EXPECT_EQ(host.posted[0].second, 0x10000u + 0x2345u);
}

}  // namespace
}  // namespace veltrane
