#pragma once
// ParamRecord: the 104-byte settings record the filter persists through its
// host and the command-line tool reads and writes as a file. Little-endian,
// no padding: the record size (104) as an unsigned 32-bit word, the control
// interface's id in the platform GUID layout, then the 84-byte ParamBlock.
// The record is handled as bytes rather than as a packed struct, so it reads
// the same on any host and never depends on the compiler's layout rules.
//
// Parsing is the one place where bytes from outside (a host's stream, a file
// someone hands the tool) become parameters, so it checks the size and the id
// before it takes anything and clamps every value exactly as a load does.
#include <cstddef>
#include <cstdint>

#include "engine/ControlInterfaceId.h"
#include "engine/ParamBlock.h"

namespace veltrane {

enum class ParamRecordStatus : int32_t {
  Ok = 0,
  WrongLength,  // the data offered is not exactly one record long
  WrongSize,    // the record's own size field is not 104
  WrongId,      // the record is not marked with the control interface's id
};

class ParamRecord {
 public:
  static constexpr uint32_t kSize = 104;
  static constexpr uint32_t kHeaderSize = 20;
  static constexpr size_t kSizeOffset = 0;
  static constexpr size_t kIdOffset = 4;
  static constexpr size_t kParamsOffset = 20;

  // Writes the record for `params` into out[0..103].
  static void Serialise(const ParamBlock& params, uint8_t* out);

  // Checks the 20-byte header alone (size field and id), for readers that
  // take the header before the parameters. `length` is what is available.
  static ParamRecordStatus CheckHeader(const uint8_t* bytes, size_t length);

  // Parses exactly one record. On success writes the 21 values, clamped into
  // 0..1 (NaN becomes 0); on any failure leaves `out` untouched.
  static ParamRecordStatus Parse(const uint8_t* bytes, size_t length, ParamBlock* out);

  // A short English description of a status, for error messages.
  static const char* Describe(ParamRecordStatus status);

  // The id as it is stored in a record: 16 bytes, little-endian words.
  static void WriteId(const InterfaceId& id, uint8_t* out);
  static InterfaceId ReadId(const uint8_t* in);
};

static_assert(ParamRecord::kParamsOffset + sizeof(ParamBlock) == ParamRecord::kSize,
              "the record is the header followed by the parameter block");
static_assert(ParamRecord::kIdOffset + sizeof(InterfaceId) == ParamRecord::kHeaderSize,
              "the header is the size word followed by the id");

}  // namespace veltrane
