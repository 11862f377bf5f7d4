#pragma once

// The fixed values of the ZIP format that the readers and writers of raw
// records share: signatures, flags and the sizes of the fixed parts.

#include <cstddef>
#include <cstdint>

namespace vorlin::zip_format {

inline constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034b50;
inline constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014b50;
inline constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
inline constexpr std::uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
inline constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
inline constexpr std::uint32_t DESCRIPTOR_SIGNATURE = 0x08074b50;
inline constexpr std::uint16_t ZIP64_EXTRA = 0x0001;
// A 32-bit field that says its value is in the ZIP64 extra field.
inline constexpr std::uint32_t SAYS_ZIP64 = 0xFFFFFFFF;
inline constexpr std::uint16_t DESCRIPTOR_FLAG = 0x0008;
inline constexpr std::size_t LOCAL_FIXED = 30;
inline constexpr std::size_t CENTRAL_FIXED = 46;
inline constexpr std::size_t END_FIXED = 22;

} // namespace vorlin::zip_format
