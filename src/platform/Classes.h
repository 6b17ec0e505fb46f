// The platform's stream and component classes that the engine is written
// against. Positions and sizes are 64-bit signed, so a stream reaches any
// file the system holds; a single transfer (Read, Write) stays a 32-bit count
// of bytes in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using TStringList = std::vector<std::string>;

// The root of the classes that travel as an event's sender.
class TObject {
public:
    virtual ~TObject() = default;
};

// Seek origins.
inline constexpr uint16_t soFromBeginning = 0;
inline constexpr uint16_t soFromCurrent = 1;
inline constexpr uint16_t soFromEnd = 2;

class TStream {
public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    // Read and Write may transfer fewer bytes than asked and return the count.
    virtual int32_t Read(void* Buffer, int32_t Count) = 0;
    virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
    // Origin 0 from the beginning, 1 from the current position, 2 from the end.
    virtual int64_t Seek(int64_t Offset, uint16_t Origin) = 0;

    virtual int64_t GetPosition() { return Seek(0, soFromCurrent); }
    virtual void SetPosition(int64_t Pos) { Seek(Pos, soFromBeginning); }
    virtual int64_t GetSize();
    // The default does nothing, as for streams that cannot change their size.
    virtual void SetSize(int64_t NewSize) { (void)NewSize; }
    // For a stream that holds its bytes in memory: the bytes from the
    // position to the end, with their count in Count, so that a reader can
    // use them where they lie instead of copying them out; nullptr for any
    // other stream. They stay valid and unchanged until the stream is
    // written, resized or destroyed. The position does not move: a reader
    // that takes bytes moves it on with Seek, as Read would have.
    virtual const uint8_t* ContiguousBytes(int64_t& Count) {
        Count = 0;
        return nullptr;
    }

    // All-or-fail transfers: EReadError / EWriteError when fewer bytes moved.
    void ReadBuffer(void* Buffer, int32_t Count);
    void WriteBuffer(const void* Buffer, int32_t Count);
    // Copies Count bytes from Source's position, or all of Source from its
    // beginning when Count is 0. Returns the number of bytes copied.
    int64_t CopyFrom(TStream& Source, int64_t Count);
};

// Reads up to Count bytes, as many as the stream has: a stream may hand out
// fewer bytes per call than asked while more follow. Returns the count read.
int32_t ReadFully(TStream& Stream, void* Buffer, int32_t Count);

// File open-mode words. fmCreate creates (or empties) the file; any other
// value opens an existing one: the low four bits are the access, bits 4 to 6
// the sharing.
inline constexpr uint16_t fmCreate = 0xFFFF;
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareCompat = 0x0000;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;
// With fmOpenRead: a file to pack, which may have changed since it was found.
// Opened without waiting (a FIFO or a device swapped in would block the open
// or never end) and refused unless it is a regular file ("Not a regular
// file"); never locked.
inline constexpr uint16_t fmRegularOnly = 0x0100;
inline constexpr uint16_t fmOpenSource = fmOpenRead | fmShareDenyNone | fmRegularOnly;

// A stream over an open file descriptor, which it owns.
class THandleStream : public TStream {
public:
    explicit THandleStream(int Handle) : FHandle(Handle) {}
    // A descriptor whose file position is known (0 for a file just made).
    THandleStream(int Handle, int64_t Position) : FHandle(Handle), FPos(Position) {}
    ~THandleStream() override;

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, uint16_t Origin) override;
    int64_t GetSize() override;
    // Cuts or extends the file and leaves the position at NewSize when it was
    // beyond. Raises EInOutError on failure.
    void SetSize(int64_t NewSize) override;
    // Makes the written data durable (fsync); EInOutError on failure.
    void Flush();
    int GetHandle() const { return FHandle; }

protected:
    THandleStream() = default;
    int FHandle = -1;
    // The file position as last set or moved by this stream; -1 when unknown.
    int64_t FPos = -1;
};

// Reads of an open file at given positions, from several threads at once:
// no file position is shared. It reads through a duplicate of the descriptor
// it is given, so it stays valid whatever becomes of the stream that lent it.
class TPositionalReader {
public:
    // IsOpen() is false when the descriptor could not be duplicated.
    explicit TPositionalReader(int Handle);
    ~TPositionalReader();
    TPositionalReader(const TPositionalReader&) = delete;
    TPositionalReader& operator=(const TPositionalReader&) = delete;

    bool IsOpen() const { return FHandle >= 0; }
    // Reads up to Count bytes from Offset on: fewer only at the end of the
    // file. -1 when the system fails the read.
    int64_t ReadAt(void* Buffer, int64_t Count, int64_t Offset) const;
    // The file's size now, -1 when it cannot be told.
    int64_t Size() const;

private:
    int FHandle = -1;
};

// "Deny write" and "exclusive" sharing take an advisory exclusive lock, so two
// of our processes never update one file at once; "deny none" takes none.
// Failures raise EFOpenError or EFCreateError naming the file.
class TFileStream : public THandleStream {
public:
    TFileStream(const std::string& FileName, uint16_t Mode);
    // Opens Name inside the open directory Dir, refusing a symbolic link
    // there (ELOOP); FileName names the file in messages.
    TFileStream(int Dir, const std::string& Name, const std::string& FileName, uint16_t Mode);
    const std::string& GetFileName() const { return FFileName; }

private:
    void Open(int Dir, const std::string& Name, uint16_t Mode, int ExtraFlags);
    std::string FFileName;
};

// A growable stream in memory.
class TMemoryStream : public TStream {
public:
    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    // Held in memory: at most 2 GiB - 1 bytes, as a transfer count reaches.
    int64_t Seek(int64_t Offset, uint16_t Origin) override;
    int64_t GetSize() override { return static_cast<int64_t>(FData.size()); }
    void SetSize(int64_t NewSize) override;
    const uint8_t* ContiguousBytes(int64_t& Count) override;

    void Clear();
    uint8_t* Memory() { return FData.data(); }
    const uint8_t* Memory() const { return FData.data(); }
    void LoadFromStream(TStream& Stream);
    void SaveToStream(TStream& Stream);

private:
    std::vector<uint8_t> FData;
    int32_t FPosition = 0;
};

// The base of the published components: an owner that frees what it owns, and
// the loading notification that follows the stored layout.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner);
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
    ~TComponent() override;

    TComponent* GetOwner() const { return FOwner; }
    const std::string& GetName() const { return FName; }
    void SetName(const std::string& Value) { FName = Value; }
    bool IsLoading() const { return FLoading; }
    int GetComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* GetComponent(int Index) const;

    // Takes ownership of a component created with this one as owner.
    template <typename T, typename... Args>
    T* CreateOwned(Args&&... args) {
        auto p = std::make_unique<T>(this, std::forward<Args>(args)...);
        T* raw = p.get();
        FComponents.push_back(std::move(p));
        return raw;
    }

    // Brackets the setting of stored properties; EndLoading calls Loaded.
    void BeginLoading() { FLoading = true; }
    void EndLoading();

protected:
    virtual void Loaded() {}

private:
    TComponent* FOwner;
    std::string FName;
    bool FLoading = false;
    std::vector<std::unique_ptr<TComponent>> FComponents;
};
