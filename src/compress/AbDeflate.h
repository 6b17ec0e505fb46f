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

// The parallel encoder splits one large input into chunks that are parsed on
// several threads at once and spliced where the sequential parse provably
// joins them, so the output stays byte for byte the sequential encoder's.
//
// Chunk size: larger chunks waste less work at the splices (each chunk costs
// a 32 KiB hash warm-up and Overlap bytes parsed twice) but hold more memory
// (about two parses in flight a thread, each with up to 5 bytes per chunk
// byte: the bytes and room for a symbol per byte) and balance the threads
// worse near the end of an input. Each thread also keeps its hash chains:
// 64 KiB of heads and 128 KiB of links, 512 KiB from level 3 on.
inline constexpr uint32_t kDeflateChunkSize = 1u << 20;
// Overlap: how far past its end a chunk's parse runs looking for the point
// where the next chunk's speculative parse agrees with it. Parses nearly
// always agree within a few hundred bytes; where they do not (a run of equal
// matches longer than this, say), the sequential parse is continued on the
// calling thread until it ends a match where the speculative parse ended one,
// at worst through the whole chunk, though it too nearly always meets it
// within a few kilobytes. Larger values cost that much parsing per chunk;
// smaller ones send more chunks to the calling thread. On 200 MB of mixed
// data, 4 KiB left 3 chunks of 200 to the calling thread (16 KiB: 1).
inline constexpr uint32_t kDeflateOverlap = 4u << 10;
// Inputs shorter than this many chunks take the sequential path: the threads'
// start-up and splice costs would eat what they gain.
inline constexpr uint32_t kDeflateParallelMinChunks = 4;

struct TDeflateParallel {
    // 1 or less: the sequential path. More: two chunks in flight a thread,
    // parsed on the process's worker pool, within its thread budget.
    int Threads = 1;
    uint32_t ChunkSize = kDeflateChunkSize;
    uint32_t Overlap = kDeflateOverlap;
};

// The thread count the compression driver gives large entries: the thread
// budget (util/WorkerPool.h), which the parses share with all other work.
int DeflateThreadCount();

struct TDeflateOptions {
    int Level = 5;  // 1 to 9; other values act as 5
    // Bytes expected, for percentages (the input stream's size for an entry).
    int64_t Total = 0;
    // Offered the percentage of Total read so far after every read that ends
    // on a multiple of 1,024 bytes or at Total, unfiltered: repeated values
    // and a first 0 are the caller's to drop.
    TDeflateProgress OnProgress;
    TDeflateCipher Cipher;  // none: the bytes go out as they are
    // Threads for inputs whose Total reaches kDeflateParallelMinChunks chunks;
    // the input is read, the cipher and progress called, and the output
    // written on the calling thread only.
    TDeflateParallel Parallel;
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
