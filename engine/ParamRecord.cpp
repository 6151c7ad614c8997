/*
 * Converts a ParamBlock to and from its byte record, going through small helpers that fix the byte
 * order whatever the machine's own. Serialise writes the size, the id and then the raw bits of
 * each float. Parse checks length, size and id in that order before it reads a value, and clamps
 * what it reads.
 */
#include "engine/ParamRecord.h"

#include <cstring>

namespace veltrane {

namespace {

void PutU16(uint8_t* out, uint16_t v) {
  out[0] = static_cast<uint8_t>(v & 0xFFu);
  out[1] = static_cast<uint8_t>(v >> 8);
}

// Lowest byte first: 104 is stored as 68 00 00 00 in hexadecimal.
void PutU32(uint8_t* out, uint32_t v) {
  for (int32_t i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFFu);
}

uint16_t GetU16(const uint8_t* in) {
  return static_cast<uint16_t>(in[0] | (in[1] << 8));
}

uint32_t GetU32(const uint8_t* in) {
  uint32_t v = 0;
  // The cast comes before the shift because a byte promotes to signed int, where a shift by 24
  // could reach the sign bit.
  for (int32_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in[i]) << (8 * i);
  return v;
}

}  // namespace

void ParamRecord::WriteId(const InterfaceId& id, uint8_t* out) {
  PutU32(out, id.data1);
  PutU16(out + 4, id.data2);
  PutU16(out + 6, id.data3);
  // The last eight bytes of the id are a plain byte array, so they are copied in order without
  // swapping.
  std::memcpy(out + 8, id.data4, sizeof id.data4);
}

InterfaceId ParamRecord::ReadId(const uint8_t* in) {
  InterfaceId id;
  id.data1 = GetU32(in);
  id.data2 = GetU16(in + 4);
  id.data3 = GetU16(in + 6);
  std::memcpy(id.data4, in + 8, sizeof id.data4);
  return id;
}

void ParamRecord::Serialise(const ParamBlock& params, uint8_t* out) {
  PutU32(out + kSizeOffset, kSize);
  WriteId(kControlInterfaceId, out + kIdOffset);
  for (int32_t i = 0; i < kParamCount; ++i) {
    uint32_t bits;
    // Copies the bit pattern unchanged; clamping happens only on reading. Field 17 lands at byte
    // 20 + 4 * 17 = 88.
    std::memcpy(&bits, &params.values[i], sizeof bits);
    PutU32(out + kParamsOffset + 4 * static_cast<size_t>(i), bits);
  }
}

ParamRecordStatus ParamRecord::CheckHeader(const uint8_t* bytes, size_t length) {
  // The length is tested before any byte is read. Longer input is accepted here, while Parse
  // insists on exactly one record.
  if (bytes == nullptr || length < kHeaderSize) return ParamRecordStatus::WrongLength;
  if (GetU32(bytes + kSizeOffset) != kSize) return ParamRecordStatus::WrongSize;
  if (ReadId(bytes + kIdOffset) != kControlInterfaceId) return ParamRecordStatus::WrongId;
  return ParamRecordStatus::Ok;
}

ParamRecordStatus ParamRecord::Parse(const uint8_t* bytes, size_t length, ParamBlock* out) {
  if (bytes == nullptr || length != kSize) return ParamRecordStatus::WrongLength;
  const ParamRecordStatus header = CheckHeader(bytes, length);
  if (header != ParamRecordStatus::Ok) return header;
  // A null result pointer makes the call a pure check of length and header.
  if (out == nullptr) return ParamRecordStatus::Ok;
  ParamBlock block;
  for (int32_t i = 0; i < kParamCount; ++i) {
    const uint32_t bits = GetU32(bytes + kParamsOffset + 4 * static_cast<size_t>(i));
    float v;
    std::memcpy(&v, &bits, sizeof v);
    block.values[i] = ClampParam(v);
  }
  *out = block;
  return ParamRecordStatus::Ok;
}

const char* ParamRecord::Describe(ParamRecordStatus status) {
  switch (status) {
    case ParamRecordStatus::Ok:
      return "valid settings record";
    case ParamRecordStatus::WrongLength:
      return "not a settings record: wrong length (a record is 104 bytes)";
    case ParamRecordStatus::WrongSize:
      return "not a settings record: its size field is not 104";
    case ParamRecordStatus::WrongId:
      return "not a settings record: wrong record id";
  }
  return "unknown record status";
}

}  // namespace veltrane
