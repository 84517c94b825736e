/*
 * Fills the boot ROM's fixed packet buffers in place. NumberPacket writes the number byte and its
 * complement, FillHeader writes the big-endian header fields, and DataPayload and DataPacketBytes
 * slice one reused data buffer. StampCrc's checksum covers every byte before it, so it must come
 * after the payload and number are written.
 */
#include "engine/Packets.h"

#include <algorithm>
#include <cassert>

#include "engine/Crc16.h"

namespace vintrel {

void PutBE16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value >> 8);
  bytes[offset + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

void PutBE32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value >> 24);
  bytes[offset + 1] = static_cast<std::uint8_t>((value >> 16) & 0xFF);
  bytes[offset + 2] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
  bytes[offset + 3] = static_cast<std::uint8_t>(value & 0xFF);
}

void NumberPacket(std::span<std::uint8_t> packet, std::uint32_t number) {
  // Only the low 8 bits go on the wire: number 257 writes 0x01, then 0xFE.
  const auto low = static_cast<std::uint8_t>(number & 0xFF);
  packet[kNumberOffset] = low;
  packet[kComplementOffset] = static_cast<std::uint8_t>(~low);
}

HeaderPacket NewHeaderPacket() {
  HeaderPacket p{};
  p[kStartOffset] = kHeaderStart;
  NumberPacket(p, 0);
  return p;
}

DataPacket NewDataPacket() {
  DataPacket p{};
  p[kStartOffset] = kDataStart;
  return p;
}

EndPacket NewEndPacket() {
  EndPacket p{};
  p[kStartOffset] = kEndStart;
  return p;
}

void FillHeader(HeaderPacket& packet, std::uint32_t type, std::uint32_t size, std::uint32_t address) {
  packet[kHeaderTypeOffset] = static_cast<std::uint8_t>(type & 0xFF);
  PutBE32(packet, kHeaderSizeOffset, size);
  PutBE32(packet, kHeaderAddressOffset, address);
}

std::span<std::uint8_t> DataPayload(DataPacket& packet, std::size_t n) {
  // The assert checks only in debug builds; the min keeps the slice inside the buffer either way.
  // For n = 300 the payload is bytes 3 to 302, and DataPacketBytes gives 305 bytes.
  assert(n >= 1 && n <= kMaxData);
  return std::span<std::uint8_t>(packet).subspan(kDataOffset, std::min(n, kMaxData));
}

std::span<std::uint8_t> DataPacketBytes(DataPacket& packet, std::size_t n) {
  assert(n >= 1 && n <= kMaxData);
  return std::span<std::uint8_t>(packet).first(std::min(n, kMaxData) + kDataOverhead);
}

void StampCrc(std::span<std::uint8_t> packet) {
  // A span shorter than the checksum is left as it is.
  if (packet.size() < kCrcSize) return;
  const auto body = packet.first(packet.size() - kCrcSize);
  // For a 5-byte end packet, the CRC of bytes 0 to 2 goes into bytes 3 and 4.
  PutBE16(packet, body.size(), Crc16(body));
}

}  // namespace vintrel
