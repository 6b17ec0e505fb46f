// The deflate encoder's public surface: one call that turns the rest of an
// input stream into raw deflate data (RFC 1951) at a level from 1 to 9, with
// the CRC-32 of what it read, the exact compressed size, the text guess of the
// first block, progress with abort, and an optional cipher applied to every
// byte on its way out. The output bytes are fixed by the encoder's algorithm:
// the same input and level give the same bytes, whatever the read sizes.
//
// The item compression driver builds on AbDeflate (with its own progress
// filter, storing path and method choice); DeflateStream is the bare routine.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/Classes.h"
#include "util/AbZipTypes.h"

// Progress in percent (0 to 100); setting Abort makes the running call fail
// with EAbUserAbort.
using TDeflateProgress = std::function<void(uint8_t Progress, bool& Abort)>;
// Enciphers Count bytes in place. Called on every piece of output, in order,
// just before the piece is written.
using TDeflateCipher = std::function<void(uint8_t* Buffer, int32_t Count)>;

// The level each deflation option runs at: doNormal 5, doMaximum 9, doFast 3,
// doSuperFast 1, anything else 5.
int DeflationLevel(TAbZipDeflationOption Option);

struct TDeflateOptions {
    int Level = 5;  // 1 to 9; other values act as 5
    // Bytes expected, for percentages (the input stream's size for an entry).
    int64_t Total = 0;
    // Offered the percentage of Total read so far after every read that ends
    // on a multiple of 1,024 bytes or at Total, unfiltered: repeated values
    // and a first 0 are the caller's to drop.
    TDeflateProgress OnProgress;
    TDeflateCipher Cipher;  // none: the bytes go out as they are
};

struct TDeflateResult {
    uint32_t CRC = 0;  // finished CRC-32 of the bytes read
    // 64-bit so that a caller can refuse what passes the format's 32-bit limits.
    int64_t CompressedSize = 0;                   // bytes of deflate data written
    int64_t BytesRead = 0;                        // bytes taken from the input
    TAbFileType FileType = TAbFileType::Unknown;  // from the first block's literals
    uint16_t LevelFlags = 0;  // the level's flag byte: 4 for 1-2, 2 for 8-9, else 0
};

// Deflates In from its position until a read returns no byte, into Out at its
// position. Output failures of any kind (including a short write) raise
// EAbZipStreamFull; input failures travel unchanged; an abort raises
// EAbUserAbort. Out keeps what was written before a failure.
TDeflateResult AbDeflate(TStream& In, TStream& Out, const TDeflateOptions& Options);

// Deflates InStream from its position to its end into OutStream at level 5,
// with no cipher and no progress.
void DeflateStream(TStream& UncompressedStream, TStream& CompressedStream);
