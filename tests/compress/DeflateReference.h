// A deliberately plain deflate encoder that the tests use as an oracle for the
// fast one. It follows the encoder's definition one step at a time, with the
// defined field widths (16-bit window positions, a 16-bit bit buffer), and
// makes no attempt at speed, so that a difference between the two points at
// the fast encoder.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Classes.h"

namespace kfxtest {

struct TReferenceDeflateResult {
    std::vector<uint8_t> Data;     // the raw deflate stream
    uint32_t CompressedSize = 0;   // the value the last block flush returns
    uint32_t Crc = 0;              // finished CRC-32 of the input
    bool FileTypeKnown = false;    // the first block set the text guess
    bool FileIsText = false;       // the guess: mostly printable literals
    uint32_t BlockCounts[3] = {};  // blocks written as stored, fixed, dynamic
    uint32_t LengthOverflows = 0;  // trees whose code lengths had to be capped
};

// Deflates In from its position to its end at Level (1 to 9; others act as 5).
TReferenceDeflateResult ReferenceDeflate(TStream& In, int Level);

}  // namespace kfxtest
