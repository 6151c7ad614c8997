#pragma once
// FilterState: the filter's persisted record (its IPersistStream image) read
// from and written to a file, the way a host keeps a filter's settings with a
// saved graph. The bytes go through the filter untouched in both directions,
// so a file written by one build of the filter can be handed to another (the
// 32-bit and the 64-bit one write the same record).
#include <windows.h>
// The platform's other headers build on the types windows.h declares.
#include <objidl.h>

#include <string>

namespace vtgraph {

class FilterState {
 public:
  // Both throw ToolError: a missing or unreadable file is a usage error, a
  // record the filter refuses or a file that cannot be written a failure.
  static void Load(IUnknown* filter, const std::wstring& path);
  static void Save(IUnknown* filter, const std::wstring& path);
};

}  // namespace vtgraph
