#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vintrel {

// The boot ROM's packets. Every multi-byte field is big-endian; bytes 1 and 2 hold the packet
// number's low 8 bits and their complement; the last two bytes hold the Crc16 of all before.
inline constexpr std::uint8_t kHeaderStart = 0xFE;
inline constexpr std::uint8_t kDataStart = 0xDA;
inline constexpr std::uint8_t kEndStart = 0xED;
inline constexpr std::uint8_t kAck = 0xAA;

inline constexpr std::size_t kMaxData = 1024;  // data bytes per DataPacket
inline constexpr std::size_t kCrcSize = 2;

inline constexpr std::size_t kStartOffset = 0;
inline constexpr std::size_t kNumberOffset = 1;
inline constexpr std::size_t kComplementOffset = 2;
inline constexpr std::size_t kHeaderTypeOffset = 3;
inline constexpr std::size_t kHeaderSizeOffset = 4;
inline constexpr std::size_t kHeaderAddressOffset = 8;
inline constexpr std::size_t kDataOffset = 3;

inline constexpr std::size_t kHeaderPacketSize = 14;
inline constexpr std::size_t kDataOverhead = kDataOffset + kCrcSize;  // a DataPacket is n + 5
inline constexpr std::size_t kMaxDataPacketSize = kMaxData + kDataOverhead;
inline constexpr std::size_t kEndPacketSize = 5;

// The header is always packet 0 of its block; the data packets count from 1.
inline constexpr std::uint32_t kFirstDataNumber = 1;

using HeaderPacket = std::array<std::uint8_t, kHeaderPacketSize>;
using DataPacket = std::array<std::uint8_t, kMaxDataPacketSize>;  // room for the longest
using EndPacket = std::array<std::uint8_t, kEndPacketSize>;

void PutBE16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value);
void PutBE32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value);

// Buffers with their start byte set and packet number 0 (FE 00 FF for the header); all else 0.
[[nodiscard]] HeaderPacket NewHeaderPacket();
[[nodiscard]] DataPacket NewDataPacket();
[[nodiscard]] EndPacket NewEndPacket();

// Bytes 3 to 11 of a header: the type's low byte, then size and address.
void FillHeader(HeaderPacket& packet, std::uint32_t type, std::uint32_t size, std::uint32_t address);

// Writes the number's low 8 bits into byte 1 and their complement into byte 2.
void NumberPacket(std::span<std::uint8_t> packet, std::uint32_t number);

// The n data bytes of a DataPacket, and the whole n + 5 bytes that go on the wire.
[[nodiscard]] std::span<std::uint8_t> DataPayload(DataPacket& packet, std::size_t n);
[[nodiscard]] std::span<std::uint8_t> DataPacketBytes(DataPacket& packet, std::size_t n);

// Stores the Crc16 of all bytes but the last two into the last two, high byte first.
void StampCrc(std::span<std::uint8_t> packet);

}  // namespace vintrel
