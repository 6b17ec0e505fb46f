// Reader of the "STR0" string tables compiled into the program: looks a text
// up by id and converts it from UTF-16 to 8-bit (UTF-8) text.
//
// Format notes: "STR0", a 32-bit entry count, then per entry a 12-byte index
// record (id, offset of the text from the table start, length in UTF-16 code
// units), sorted by id, then the UTF-16LE texts. Every offset and length is
// checked against the table's size before it is used, so a damaged table
// gives empty texts, never a read outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Resources.h"

// Failures of the reader itself; deliberately outside the archive family.
class ELumStringResourceError : public Exception {
public:
    using Exception::Exception;
};

// The module whose resources are meant; the program has only its own.
using THandle = uintptr_t;
inline constexpr THandle HInstance = 0;

inline constexpr const char* AB_STRINGS_ENGLISH = "AB_STRINGS_ENGLISH";
inline constexpr const char* ABSRMGR_STRINGS = "ABSRMGR_STRINGS";

class TAbStringResource {
public:
    TAbStringResource(THandle Instance, const std::string& ResourceName);
    ~TAbStringResource();
    TAbStringResource(const TAbStringResource&) = delete;
    TAbStringResource& operator=(const TAbStringResource&) = delete;

    // Closes the current table, then opens ResourceName unless it is empty.
    void ChangeResource(THandle Instance, const std::string& ResourceName);
    // The text of Id, or "" when the table has none.
    std::string GetString(int32_t Id);
    // The text cut to fit Size bytes with its terminating zero. Size must be >= 1.
    char* GetAsciiZ(int32_t Id, char* Buffer, int32_t Size);
    // At most Size - 1 code units of the text and a terminating zero.
    char16_t* GetWideChar(int32_t Id, char16_t* Buffer, int32_t Size);

    bool FailOnMissing = false;

private:
    // Holds the table locked for one lookup. The tables are process-wide and
    // failures are made on worker threads too, so a lookup also holds the
    // mutex (recursive: a failed lookup's own failure may look up a text).
    struct TTableLock {
        explicit TTableLock(TAbStringResource& R) : Guard(R.FLookup), Res(R) { Res.srLock(); }
        ~TTableLock() { Res.srUnLock(); }
        std::lock_guard<std::recursive_mutex> Guard;
        TAbStringResource& Res;
    };

    void srOpenResource(THandle Instance, const std::string& ResourceName);
    void srLoadResource(THandle Instance, const std::string& ResourceName);
    void srCloseResource();
    void srLock();
    void srUnLock();
    // Id's text in the locked table; false when absent (or throws with FailOnMissing).
    bool srFindIdent(int32_t Id, std::u16string& Text);

    const TResourceData* ResourceHandle = nullptr;
    const uint8_t* TableData = nullptr;
    std::recursive_mutex FLookup;
};

// The archive messages and the reader's own messages, process-wide, opened on
// first use (the reader's table first).
TAbStringResource& LumResStrings();
TAbStringResource& AbStrRes();
