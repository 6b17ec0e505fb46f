// Inflate: the decoder of the deflate format (RFC 1951), ZIP compression
// method 8.
//
// TInflater decodes one deflate stream from a TStream into a sink that
// receives the output in order, in the chunks the extraction driver writes,
// checksums and reports as progress: every 32,768 bytes, when the output
// reaches the caller's limit, at the end, and, when decoding fails, what was
// decoded before the failure; never more than 32,768 bytes in one call. InflateStream and AbInflate
// wrap it for stream-to-stream use.
//
// The decoder is built for speed: input is read in large blocks (or, from a
// stream that holds its bytes in memory, decoded where they lie) and consumed
// through a 64-bit bit buffer; Huffman codes resolve with one lookup in 11-bit
// (literal/length) and 8-bit (distance) tables for nearly every code; a fast
// loop runs without bounds checks while a margin of input and output remains
// and a careful loop decodes the rest symbol by symbol. Output is decoded
// straight into a buffer that also serves as the 32 KiB history window, so
// matches copy within one buffer, 16 or 8 bytes at a time. On x86-64 the
// fast loop is compiled a second time for BMI2 and that copy runs on the
// processors that have it.
//
// What it accepts and rejects:
// - rejected (EAbZipInflateBlock): block type 3; a stored block whose LEN is
//   not the complement of NLEN; a dynamic header with more than 286
//   literal/length or 30 distance codes; a code-length repeat running past the
//   declared number of lengths; an over-subscribed or incomplete code in a
//   dynamic block, except a code of a single 1-bit code; decoding an invalid
//   code (literal/length 286 and 287, fixed distance codes 30 and 31, an empty
//   slot of an accepted incomplete code, any symbol of an empty code);
// - accepted: a distance reaching before the start of the output (the missing
//   part reads as zero bytes, as from a fresh window); a repeat code 16 as the
//   first code length (it repeats length 0); an incomplete fixed distance code;
// - input that ends before the final block does: EAbZipInflateBlock, or
//   EAbReadError when the stream gave fewer bytes than Options.InputSize;
// - output that would pass Options.OutputLimit: EAbZipSizeMismatch, with
//   nothing past the limit handed to the sink.
// Bytes after the end of the final block are left unread or ignored.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "decompress/AbHuft.h"
#include "decompress/AbInflateBits.h"
#include "platform/Classes.h"

// Whether the fast loop has a second copy for x86-64's BMI2.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KFX_INFLATE_BMI2 1
#else
#define KFX_INFLATE_BMI2 0
#endif

// Receives each piece of output, in order. It may throw (a failed write, a
// user abort); the exception ends decoding and travels on to the caller. An
// empty sink discards the output (a test of the data).
using TInflateSink = std::function<void(const uint8_t* Data, uint32_t Count)>;

struct TInflateOptions {
    // Compressed bytes that belong to the stream (for a ZIP entry: its
    // compressed size less the encryption header). No more is read from the
    // input; an input stream that ends sooner fails with EAbReadError once
    // the missing bytes are needed. -1: read until the stream's Read gives 0.
    int64_t InputSize = -1;
    // Largest output allowed (for a ZIP entry: its declared uncompressed
    // size). Output that reaches it is handed to the sink at once; a stream
    // that would decode to more fails with EAbZipSizeMismatch after the sink
    // has received exactly OutputLimit bytes. -1: no limit.
    int64_t OutputLimit = -1;
};

struct TInflateResult {
    int64_t BytesRead = 0;     // compressed bytes up to the end of the final block
    int64_t BytesWritten = 0;  // bytes handed to the sink
};

// Decoder state of one stream; used once. Results of the internal steps:
enum class TInflateStatus : uint8_t {
    isOk,           // the step finished (a block: its end-of-block code was read)
    isBadData,      // the data break a rule of the format, or ask for a rejected case
    isTruncated,    // the input ended first
    isOutputLimit,  // more output than OutputLimit
    isContinue,     // internal to the symbol loop
};

class TInflater {
public:
    TInflater(TStream& Input, TInflateSink Sink, const TInflateOptions& Options = {});
    TInflater(const TInflater&) = delete;
    TInflater& operator=(const TInflater&) = delete;
    ~TInflater();

    // Decodes the whole stream, block by block until the final one. Throws as
    // listed above, or whatever the input stream or the sink throws.
    TInflateResult uzInflateFile();

private:
    // The history a distance can reach (RFC 1951: 32 KiB).
    static constexpr uint32_t kWindowSize = 32768;
    // Output handed to the sink at a time: the extraction driver's chunk, at
    // which it checksums, reports progress and checks for an abort.
    static constexpr uint32_t kFlushSize = 32768;
    // History plus decoded output. The window slides (a 32 KiB copy) each time
    // the buffer fills, so more room means fewer copies; 256 KiB past the
    // window keeps the copying near 1/8 of a byte per byte of output. A
    // stream whose OutputLimit is smaller gets only the room it can use (one
    // byte more, so that it never slides): a small entry's buffers then come
    // from the heap without fresh pages and stay in the cache.
    static constexpr uint32_t kOutBufferSize = kWindowSize + 8 * kFlushSize;
    static constexpr uint32_t kMaxMatch = 258;
    // A fast-loop iteration writes at most two literals, or one literal and
    // one match...
    static constexpr uint32_t kFastLiterals = 2;
    static constexpr uint32_t kFastOutMargin = kFastLiterals + kMaxMatch;
    // ...and a match copied 32 bytes at a time overshoots by up to 31.
    static constexpr uint32_t kCopyOvershoot = 32;
    // Compressed input read at a time: larger means fewer reads and stream
    // calls. A smaller InputSize gets a smaller buffer, down to kInBufferMin.
    static constexpr uint32_t kInBufferSize = 64 * 1024;
    static constexpr uint32_t kInBufferMin = 4 * 1024;
    // The fast loop refills at most twice per iteration, each refill loading
    // eight bytes and the two moving on by the bytes the iteration consumed;
    // it goes on while this many remain...
    static constexpr uint32_t kFastInMargin = 16;
    // ...and starts only with eight more, for the refill before its first
    // iteration, which may move on by seven bytes when the bit buffer is
    // nearly empty. Nothing past the end of the input is read: the input may
    // be the caller's bytes, which end there.
    static constexpr uint32_t kFastInStart = kFastInMargin + 8;
    // Bits that one literal/length symbol with its distance can take.
    static constexpr uint32_t kMaxSymbolBits = 15 + 5 + 15 + 13;

    TInflateStatus uzInflateBlock(bool& Last);
    TInflateStatus uzInflateStored();
    TInflateStatus uzInflateFixed();
    TInflateStatus uzInflateDynamic();
    // Decodes symbols until the end-of-block code; Lit and Dist are tables
    // built by BuildHuft with kLitTableBits and kDistTableBits.
    TInflateStatus uzInflateCodes(const uint32_t* Lit, const uint32_t* Dist);
    // Runs while input and output margins remain; starts no iteration at or
    // past OutEnd, which lies kFastLiterals - 1 or more before the output
    // limit, so that only a match can pass the limit, and only the last one
    // (the caller drops what lies past it). Only a run that may reach back
    // before the first output byte (kChecked) checks the matches.
    template <bool kChecked>
    [[gnu::always_inline]] TInflateStatus InflateCodesFast(const uint32_t* Lit,
                                                           const uint32_t* Dist,
                                                           const uint8_t* OutEnd);
#if KFX_INFLATE_BMI2
    // InflateCodesFast compiled for the variable shifts and bit-field
    // extraction of x86-64's BMI2, for processors that have them (chosen at
    // run time): a shift by a register count and a mask of N low bits take
    // one instruction each instead of two to four, in the chain from one
    // table lookup to the next.
    template <bool kChecked>
    __attribute__((target("bmi,bmi2"))) TInflateStatus InflateCodesFastBmi2(const uint32_t* Lit,
                                                                            const uint32_t* Dist,
                                                                            const uint8_t* OutEnd);
#endif
    // Zeroes the history below FOrigin, for a distance that reaches before
    // the start of the output.
    void ZeroHistory();
    TInflateStatus InflateSymbol(const uint32_t* Lit, const uint32_t* Dist);

    // Makes at least Count bits (at most 56) available, reading input as
    // needed and padding past its end.
    void uzNeedBits(uint32_t Count) {
        if (FBits.Count < Count) RefillBits(Count);
    }
    void RefillBits(uint32_t Count);
    // Takes Count bits into Value; false when that used padding.
    bool GetBits(uint32_t Count, uint32_t& Value) {
        uzNeedBits(Count);
        Value = FBits.Peek(Count);
        DumpBits(Count);
        return !FBits.Overran();
    }
    void DumpBits(uint32_t Count) { FBits.Drop(Count); }
    // Moves the unread input to the front of the buffer and reads more behind
    // it (from a stream in memory: takes more of its bytes into view); false
    // when nothing more came.
    bool ReadInput();
    // Reads up to Count bytes (several reads if need be, never past
    // InputSize) and returns how many came; fewer only at the end. From a
    // stream in memory, Dest may be null: the bytes are taken in place.
    uint32_t ReadStream(uint8_t* Dest, uint32_t Count);
    // One read of the stream, or of its bytes in memory.
    int32_t ReadSome(uint8_t* Dest, int32_t Count);

    // Output bytes the limit still allows.
    int64_t OutputRoom() const;
    // Hands full chunks (and the output at the limit) to the sink and slides
    // the window when the buffer is full.
    void ServiceOutput();
    void uzFlushOutBuf();
    void CallSink(const uint8_t* Data, uint32_t Count);

    TStream& FInput;
    TInflateSink FSink;
    TInflateOptions FOptions;

    uint32_t FInBufferSize;
    std::unique_ptr<uint8_t[]> FInBuf;  // allocated at the first read that needs it
    // A stream that holds its bytes in memory is decoded from them: the bit
    // reader points into them, which spares copying each byte once more. The
    // stream is read as it would be otherwise, the same counts at the same
    // points (each taken by a Seek), so its position and every result stay
    // the same. Null for any other stream; else the stream's position
    // (FBits.InEnd) and the end of its bytes.
    const uint8_t* FSpan = nullptr;
    const uint8_t* FSpanEnd = nullptr;
    int64_t FInRemaining;  // bytes the stream may still give (InputSize)
    int64_t FBytesRead = 0;
    bool FInEOF = false;
    bool FInShort = false;  // the stream ended before InputSize
    TInflateBitReader FBits;

    // History window followed by the output not yet handed on: FOutBufferSize
    // bytes and the fast loop's margins.
    uint32_t FOutBufferSize;
    size_t FWindowCapacity;  // FWindow's size, which may be more than asked for
    std::unique_ptr<uint8_t[]> FWindow;
    // Distances reach down to here without help: below it, before the first
    // output byte, the window is zeroed only when a distance first needs it
    // (a fresh window costs no 32 KiB fill per stream).
    uint8_t* FOrigin;
    uint8_t* FOut;         // where the next byte goes
    uint8_t* FPending;     // first byte not yet handed to the sink
    int64_t FFlushed = 0;  // bytes handed to the sink
    bool FUsed = false;
    bool FInSink = false;  // set while the sink runs: an exception then is the sink's

    std::array<uint32_t, kLitTableEnough> FLitTable;
    std::array<uint32_t, kDistTableEnough> FDistTable;
    std::array<uint32_t, kCodeLenTableEnough> FCodeLenTable;
};

// Decodes a deflate stream from Input's position to Output's position and
// returns the byte counts. OnWritten, when set, sees every chunk after it was
// written (the extraction driver checksums and reports progress there).
TInflateResult AbInflate(TStream& Input, TStream& Output, const TInflateOptions& Options = {},
                         const TInflateSink& OnWritten = {});

// The bare routine: decodes the deflate stream that starts at
// CompressedStream's position, reading until that stream ends, into
// UnCompressedStream from its position. No checksum is kept.
void InflateStream(TStream& CompressedStream, TStream& UnCompressedStream);
