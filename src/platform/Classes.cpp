/*
 * Provides byte streams over POSIX file descriptors and over memory, plus the component base class
 * that owns child components. TStream turns short reads and writes into exceptions and copies
 * between streams in chunks. THandleStream caches the descriptor's offset in FPos, with -1 meaning
 * unknown, so that asking for the position usually costs no system call. TFileStream maps the Mode
 * flags to openat flags and takes an flock lock. TPositionalReader reads by offset through its own
 * duplicate descriptor, leaving every stream's position alone. TMemoryStream keeps its bytes in a
 * vector with a 32-bit position, so it holds at most INT32_MAX bytes.
 */
#include "platform/Classes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "platform/Console.h"
#include "platform/Exceptions.h"

// ---------------------------------------------------------------- TStream

int64_t TStream::GetSize() {
    // GetSize seeks to the end and then back to the saved position. THandleStream overrides it
    // with fstat, which never moves the offset.
    const int64_t pos = Seek(0, soFromCurrent);
    const int64_t size = Seek(0, soFromEnd);
    Seek(pos, soFromBeginning);
    return size;
}

void TStream::ReadBuffer(void* Buffer, int32_t Count) {
    // A Count of 0 never calls Read. A short count raises EReadError, so callers need no length
    // check.
    if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError(SReadError);
}

// This keeps calling Read until Count bytes arrive or Read returns 0 or less. It returns the bytes
// gathered and never throws for a short stream.
int32_t ReadFully(TStream& Stream, void* Buffer, int32_t Count) {
    int32_t done = 0;
    while (done < Count) {
        const int32_t n = Stream.Read(static_cast<uint8_t*>(Buffer) + done, Count - done);
        if (n <= 0) break;
        done += n;
    }
    return done;
}

void TStream::WriteBuffer(const void* Buffer, int32_t Count) {
    if (Count != 0 && Write(Buffer, Count) != Count) throw EWriteError(SWriteError);
}

// A Count of 0 means the whole source, starting from its beginning. The buffer is min(Count, 64
// KiB). For example, 100000 bytes move as 65536 and then 34464. A negative Count copies nothing
// and is returned as it is.
int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
    constexpr int64_t kChunk = 64 * 1024;
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.GetSize();
    }
    std::vector<uint8_t> buf(static_cast<size_t>(std::clamp<int64_t>(Count, 0, kChunk)));
    int64_t left = Count;
    while (left > 0) {
        const auto n = static_cast<int32_t>(std::min(left, kChunk));
        Source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        left -= n;
    }
    return Count;
}

// ---------------------------------------------------------------- THandleStream

THandleStream::~THandleStream() {
    if (FHandle >= 0) ::close(FHandle);
}

// The duplicate descriptor is close-on-exec. pread never moves the file offset, so this reader
// leaves any stream's FPos valid. A failed dup leaves FHandle at -1.
TPositionalReader::TPositionalReader(int Handle)
    : FHandle(Handle >= 0 ? ::fcntl(Handle, F_DUPFD_CLOEXEC, 0) : -1) {}

TPositionalReader::~TPositionalReader() {
    if (FHandle >= 0) ::close(FHandle);
}

// EINTR is retried. It returns the bytes read, which is fewer than Count at end of file, or -1 on
// an error.
int64_t TPositionalReader::ReadAt(void* Buffer, int64_t Count, int64_t Offset) const {
    auto* p = static_cast<uint8_t*>(Buffer);
    int64_t done = 0;
    while (done < Count) {
        const ssize_t n =
            ::pread(FHandle, p + done, static_cast<size_t>(Count - done), Offset + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

// It returns -1 when fstat fails.
int64_t TPositionalReader::Size() const {
    struct stat st {};
    if (::fstat(FHandle, &st) != 0) return -1;
    return st.st_size;
}

// This loops until Count bytes are read or end of file is reached. After an error FPos becomes -1,
// because the offset is then unknown, and the next Seek asks the kernel.
int32_t THandleStream::Read(void* Buffer, int32_t Count) {
    if (Count <= 0) return 0;
    auto* p = static_cast<uint8_t*>(Buffer);
    int32_t done = 0;
    while (done < Count) {
        const ssize_t n = ::read(FHandle, p + done, static_cast<size_t>(Count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            FPos = -1;
            RaiseLastOSError();
        }
        if (n == 0) break;
        done += static_cast<int32_t>(n);
    }
    if (FPos >= 0) FPos += done;
    return done;
}

int32_t THandleStream::Write(const void* Buffer, int32_t Count) {
    if (Count <= 0) return 0;
    // An unknown position is fetched again, so the overflow check below can test it. The check
    // throws EFBIG when FPos + Count would pass INT64_MAX.
    if (FPos < 0) FPos = ::lseek(FHandle, 0, SEEK_CUR);
    if (FPos >= 0 && FPos > INT64_MAX - Count) throw EInOutError(EFBIG);
    auto* p = static_cast<const uint8_t*>(Buffer);
    int32_t done = 0;
    while (done < Count) {
        const ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(Count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            FPos = -1;
            RaiseLastOSError();
        }
        done += static_cast<int32_t>(n);
        if (FPos >= 0) FPos += n;
    }
    return done;
}

int64_t THandleStream::Seek(int64_t Offset, uint16_t Origin) {
    int whence;
    switch (Origin) {
        case soFromBeginning:
            whence = SEEK_SET;
            break;
        case soFromCurrent:
            whence = SEEK_CUR;
            break;
        case soFromEnd:
            whence = SEEK_END;
            break;
        default:
            // An unknown Origin returns -1 without touching FPos.
            return -1;
    }
    // The position is kept, so that asking for it costs no system call.
    if (whence == SEEK_CUR && Offset == 0 && FPos >= 0) return FPos;
    // Nothing else moves this descriptor's offset: going where it already is
    // needs no system call either.
    if (whence == SEEK_SET && Offset == FPos && FPos >= 0) return FPos;
    static_assert(sizeof(off_t) == sizeof(int64_t), "large-file offsets are needed");
    const off_t r = ::lseek(FHandle, static_cast<off_t>(Offset), whence);
    if (r < 0) {
        // After a failed lseek the offset is unknown, so FPos is marked -1 and later queries go to
        // the kernel.
        FPos = -1;
        return -1;
    }
    FPos = r;
    return r;
}

int64_t THandleStream::GetSize() {
    struct stat st {};
    if (::fstat(FHandle, &st) != 0) RaiseLastOSError();
    return static_cast<int64_t>(st.st_size);
}

void THandleStream::SetSize(int64_t NewSize) {
    if (NewSize < 0) throw EInOutError(EINVAL);
    if (::ftruncate(FHandle, NewSize) != 0) RaiseLastOSError();
    // The position is pulled back inside the file. For example, a position of 100 with NewSize 40
    // moves to 40.
    if (Seek(0, soFromCurrent) > NewSize) Seek(NewSize, soFromBeginning);
}

// Flush raises on an fsync error, so a caller learns that data may not be on disk.
void THandleStream::Flush() {
    if (::fsync(FHandle) != 0) RaiseLastOSError();
}

// ---------------------------------------------------------------- TFileStream

namespace {

constexpr const char* kNotRegular = "Not a regular file";
// How long a source under a lease being broken waits between tries: short
// against the kernel's break time (45 s by default), long against a try.
constexpr auto kLeaseRetry = std::chrono::milliseconds(20);

}  // namespace

// The name is relative to the current directory, and symbolic links are followed.
TFileStream::TFileStream(const std::string& FileName, uint16_t Mode) : FFileName(FileName) {
    Open(AT_FDCWD, FileName, Mode, 0);
}

// Name is resolved in Dir, and with O_NOFOLLOW a final symbolic link fails the open. FileName
// serves only in error messages.
TFileStream::TFileStream(int Dir, const std::string& Name, const std::string& FileName,
                         uint16_t Mode)
    : FFileName(FileName) {
    Open(Dir, Name, Mode, O_NOFOLLOW);
}

void TFileStream::Open(int Dir, const std::string& Name, uint16_t Mode, int ExtraFlags) {
    const std::string& FileName = FFileName;
    int flags = O_CLOEXEC | ExtraFlags;
    bool lock = false;
    // fmCreate is tested as a whole value because its bits do not follow the access and share
    // fields. It opens for reading and writing, truncates the file and always locks it.
    if (Mode == fmCreate) {
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        lock = true;
    } else {
        switch (Mode & 0x0F) {
            case fmOpenRead:
                flags |= O_RDONLY;
                break;
            case fmOpenWrite:
                flags |= O_WRONLY;
                break;
            default:
                flags |= O_RDWR;
                break;
        }
        // Bits 0x70 hold the share mode. Only exclusive and deny-write take the lock.
        const uint16_t share = Mode & 0x70;
        lock = share == fmShareExclusive || share == fmShareDenyWrite;
    }
    const bool source = Mode != fmCreate && (Mode & fmRegularOnly) != 0;
    // O_NONBLOCK keeps the open from waiting, for example on a FIFO with no writer. O_NOCTTY keeps
    // a terminal from becoming the controlling one.
    if (source) flags |= O_NONBLOCK | O_NOCTTY;
    // Permissions 0666 are further reduced by the process umask.
    FHandle = ::openat(Dir, Name.c_str(), flags, 0666);
    // A file under another program's lease (a file server's) refuses a
    // non-blocking open while the kernel breaks the lease: asked again until
    // it gives way (the kernel bounds that) or the job is stopped.
    while (source && FHandle < 0 && errno == EWOULDBLOCK && TerminationRequest() == 0) {
        std::this_thread::sleep_for(kLeaseRetry);
        FHandle = ::openat(Dir, Name.c_str(), flags, 0666);
    }
    // fail closes any descriptor and sets FHandle to -1, so the object holds nothing. It then
    // throws EFCreateError for fmCreate, or EFOpenError otherwise, carrying the errno value.
    const auto fail = [&](int err, const char* reason = nullptr) {
        const std::string msg =
            std::string(Mode == fmCreate ? "Cannot create file \"" : "Cannot open file \"") +
            FileName + "\". " + (reason != nullptr ? reason : std::strerror(err));
        if (FHandle >= 0) ::close(FHandle);
        FHandle = -1;
        if (Mode == fmCreate) throw EFCreateError(msg, err);
        throw EFOpenError(msg, err);
    };
    // A socket cannot be opened at all; regular files never say so.
    if (FHandle < 0 && source && errno == ENXIO) fail(ENXIO, kNotRegular);
    if (FHandle < 0) fail(errno);
    struct stat st {};
    if (::fstat(FHandle, &st) != 0) fail(errno);
    if (source) {
        if (!S_ISREG(st.st_mode)) fail(EINVAL, kNotRegular);
        // Reads of a regular file wait as they always do.
        const int status = ::fcntl(FHandle, F_GETFL);
        // O_NONBLOCK is cleared only after the file is known to be regular.
        if (status < 0 || ::fcntl(FHandle, F_SETFL, status & ~O_NONBLOCK) != 0) fail(errno);
    }
    // Opening a directory read-only succeeds in POSIX, so this check rejects a directory in every
    // mode.
    if (S_ISDIR(st.st_mode)) fail(EISDIR);
    // LOCK_NB makes a file that another holder has locked fail at once with EWOULDBLOCK instead of
    // waiting.
    if (lock && ::flock(FHandle, LOCK_EX | LOCK_NB) != 0) fail(errno);
}

// ---------------------------------------------------------------- TMemoryStream

int32_t TMemoryStream::Read(void* Buffer, int32_t Count) {
    const int64_t size = GetSize();
    if (Count <= 0 || FPosition >= size) return 0;
    // It copies min(Count, bytes left). For example, a 10-byte stream at position 7 asked for 5
    // returns 3.
    const auto n = static_cast<int32_t>(std::min<int64_t>(Count, size - FPosition));
    std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

const uint8_t* TMemoryStream::ContiguousBytes(int64_t& Count) {
    // This gives the rest of the data without a copy. Growing the vector through Write or SetSize
    // may move the bytes, so the pointer should not be kept across such calls.
    Count = std::max<int64_t>(GetSize() - FPosition, 0);
    return Count > 0 ? FData.data() + FPosition : nullptr;
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
    if (Count <= 0) return 0;
    // The end is computed in 64 bits so that the INT32_MAX limit cannot overflow.
    const int64_t end = int64_t{FPosition} + Count;
    if (end > INT32_MAX) throw EWriteError(SWriteError);
    // Seek may leave the position past the end, and resize fills the gap with zero bytes. For
    // example, writing 2 bytes at position 10 into 4 bytes gives 12 bytes, with bytes 4 to 9 zero.
    if (end > GetSize()) FData.resize(static_cast<size_t>(end));
    std::memcpy(FData.data() + FPosition, Buffer, static_cast<size_t>(Count));
    FPosition = static_cast<int32_t>(end);
    return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, uint16_t Origin) {
    int64_t target;
    switch (Origin) {
        case soFromBeginning:
            target = Offset;
            break;
        case soFromCurrent:
            if (Offset > INT32_MAX || Offset < -int64_t{INT32_MAX}) return -1;
            target = int64_t{FPosition} + Offset;
            break;
        case soFromEnd:
            if (Offset > INT32_MAX || Offset < -int64_t{INT32_MAX}) return -1;
            target = GetSize() + Offset;
            break;
        default:
            return -1;
    }
    // Positions past the end are allowed. A target outside 0..INT32_MAX returns -1 and keeps the
    // old position.
    if (target < 0 || target > INT32_MAX) return -1;
    FPosition = static_cast<int32_t>(target);
    return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize) {
    // A negative size clears the stream. The position is then clamped to the new end.
    if (NewSize < 0) NewSize = 0;
    if (NewSize > INT32_MAX) throw EWriteError(SWriteError);
    FData.resize(static_cast<size_t>(NewSize));
    if (FPosition > NewSize) FPosition = static_cast<int32_t>(NewSize);
}

void TMemoryStream::Clear() {
    FData.clear();
    // shrink_to_fit asks the vector to give its memory back, which clear alone would not do.
    FData.shrink_to_fit();
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& Stream) {
    Stream.SetPosition(0);
    const int64_t size = Stream.GetSize();
    // SetSize throws for sources over INT32_MAX bytes, so the 32-bit read count below always holds
    // the size.
    SetSize(size);
    if (size > 0) Stream.ReadBuffer(FData.data(), static_cast<int32_t>(size));
    FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& Stream) {
    // The whole content is written whatever the current position, and the position does not move.
    if (!FData.empty()) Stream.WriteBuffer(FData.data(), static_cast<int32_t>(GetSize()));
}

// ---------------------------------------------------------------- TComponent

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {}

TComponent::~TComponent() {
    // Owned components go in reverse order of creation.
    while (!FComponents.empty()) FComponents.pop_back();
}

TComponent* TComponent::GetComponent(int Index) const {
    // An Index outside 0..count-1 throws EListError.
    if (Index < 0 || Index >= GetComponentCount()) throw EListError("List index out of bounds");
    return FComponents[static_cast<size_t>(Index)].get();
}

void TComponent::EndLoading() {
    // Loaded runs after the flag is cleared, so it already sees loading as finished.
    FLoading = false;
    Loaded();
}
