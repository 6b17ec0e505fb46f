/*
 * Reads UTF-16 string tables that are registered as named resources, and hands their texts out as
 * UTF-8 strings or in fixed-size buffers. Opening a table loads its resource, checks the header
 * and keeps only a pointer to it. Each lookup takes TTableLock, which holds the recursive mutex
 * and sets TableData, and then binary-searches the sorted index. The reader's own failure messages
 * come from a second table that is read without any TAbStringResource object, so reporting a
 * failure to open a table never needs that table. Both built-in tables are registered once, before
 * the first object or message needs them.
 */
#include "errors/AbSrMgr.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/CodePage.h"
#include "platform/SysUtils.h"

extern const uint8_t kAbStringsEnglish[];
extern const size_t kAbStringsEnglishSize;
extern const uint8_t kAbSrMgrStrings[];
extern const size_t kAbSrMgrStringsSize;

namespace {

constexpr size_t kMaxResourceName = 255;
constexpr size_t kHeaderSize = 8;
constexpr size_t kIndexRecSize = 12;

// Little-endian: the bytes 01 00 00 00 give 1.
uint32_t Get32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// call_once registers the tables a single time, even when several threads open tables at once.
void RegisterBuiltinTables() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterResource(ABSRMGR_STRINGS, kAbSrMgrStrings, kAbSrMgrStringsSize);
        RegisterResource(AB_STRINGS_ENGLISH, kAbStringsEnglish, kAbStringsEnglishSize);
    });
}

bool ValidHeader(const TResourceData& Res) {
    // The entry count must fit in the bytes after the 8-byte header. For example, a 44-byte table
    // allows (44 - 8) / 12 = 3 records, so FindText's index reads stay inside the table.
    return Res.Size >= kHeaderSize && std::memcmp(Res.Data, "STR0", 4) == 0 &&
           Get32(Res.Data + 4) <= (Res.Size - kHeaderSize) / kIndexRecSize;
}

// Binary search of a table whose header is valid. An entry whose text would
// lie outside the table counts as absent.
bool FindText(const TResourceData& Res, int32_t Id, std::u16string& Text) {
    // The bounds are signed 64-bit. With a count of 0, high is -1 and the loop never runs, and
    // middle - 1 at middle 0 cannot wrap.
    int64_t low = 0, high = int64_t{Get32(Res.Data + 4)} - 1;
    while (low <= high) {
        const int64_t middle = (low + high) / 2;
        const uint8_t* p = Res.Data + kHeaderSize + kIndexRecSize * static_cast<size_t>(middle);
        const auto id = static_cast<int32_t>(Get32(p));
        if (id < Id) {
            low = middle + 1;
        } else if (id > Id) {
            high = middle - 1;
        } else {
            const uint32_t offset = Get32(p + 4), length = Get32(p + 8);
            // The length counts UTF-16 units of two bytes each. The sum is done in 64 bits, so a
            // huge offset cannot wrap past this check.
            if (uint64_t{offset} + 2 * uint64_t{length} > Res.Size) return false;
            const uint8_t* t = Res.Data + offset;
            Text.resize(length);
            for (uint32_t i = 0; i < length; ++i) {
                // Each unit is stored low byte first.
                Text[i] = static_cast<char16_t>(t[2 * i] | t[2 * i + 1] << 8);
            }
            return true;
        }
    }
    return false;
}

// The reader's own messages, read from its table directly rather than through
// LumResStrings, so that a failure to open that very table cannot recurse.
std::string ReaderText(int32_t Id) {
    RegisterBuiltinTables();
    const TResourceData* res = FindResource(ABSRMGR_STRINGS);
    std::u16string text;
    // Any failure gives an empty message instead of a throw, because the caller is already
    // building an exception.
    if (res == nullptr || res->Data == nullptr || !ValidHeader(*res) || !FindText(*res, Id, text)) {
        return {};
    }
    return Utf16ToUtf8(text.data(), text.size());
}

}  // namespace

TAbStringResource::TAbStringResource(THandle Instance, const std::string& ResourceName) {
    RegisterBuiltinTables();
    ChangeResource(Instance, ResourceName);
}

TAbStringResource::~TAbStringResource() { srCloseResource(); }

void TAbStringResource::ChangeResource(THandle Instance, const std::string& ResourceName) {
    // The mutex is held across the close and the open, so no lookup sees a half-changed table.
    // srOpenResource's TTableLock takes it a second time, which the recursive mutex allows.
    const std::lock_guard<std::recursive_mutex> guard(FLookup);
    srCloseResource();
    if (!ResourceName.empty()) srOpenResource(Instance, ResourceName);
}

void TAbStringResource::srOpenResource(THandle Instance, const std::string& ResourceName) {
    srLoadResource(Instance, ResourceName);
    bool valid;
    {
        TTableLock lock(*this);
        // This runs under TTableLock, whose srLock throws message 2 when the resource has no data.
        valid = ValidHeader(*ResourceHandle);
    }
    if (!valid) {
        // The table is closed before the throw, so the object is left with no table.
        srCloseResource();
        throw ELumStringResourceError(ReaderText(5));
    }
}

void TAbStringResource::srLoadResource(THandle Instance, const std::string& ResourceName) {
    (void)Instance;
    // Instance is not used. Names longer than kMaxResourceName are cut before the lookup.
    const std::string name = ResourceName.substr(0, kMaxResourceName);
    const TResourceData* res = FindResource(name);
    if (res == nullptr) throw ELumStringResourceError(Format(ReaderText(3), {name}));
    if (res->Data == nullptr) throw ELumStringResourceError(Format(ReaderText(4), {name}));
    ResourceHandle = res;
}

void TAbStringResource::srCloseResource() {
    if (TableData != nullptr) srUnLock();
    ResourceHandle = nullptr;
}

void TAbStringResource::srLock() {
    // Without a table, TableData stays null and this throws. A throw inside TTableLock's
    // constructor destroys its already-built Guard member, so the mutex is released.
    TableData = ResourceHandle != nullptr ? ResourceHandle->Data : nullptr;
    if (TableData == nullptr) throw ELumStringResourceError(ReaderText(2));
}

void TAbStringResource::srUnLock() { TableData = nullptr; }

bool TAbStringResource::srFindIdent(int32_t Id, std::u16string& Text) {
    // ResourceHandle is non-null here, because every caller holds TTableLock and its srLock throws
    // otherwise.
    if (FindText(*ResourceHandle, Id, Text)) return true;
    if (FailOnMissing) throw ELumStringResourceError(Format(ReaderText(1), {int64_t{Id}}));
    return false;
}

std::string TAbStringResource::GetString(int32_t Id) {
    TTableLock lock(*this);
    std::u16string text;
    if (!srFindIdent(Id, text)) return {};
    return Utf16ToUtf8(text.data(), text.size());
}

char* TAbStringResource::GetAsciiZ(int32_t Id, char* Buffer, int32_t Size) {
    std::string converted;
    {
        TTableLock lock(*this);
        std::u16string text;
        if (srFindIdent(Id, text)) {
            size_t units = text.size();
            converted = Utf16ToUtf8(text.data(), units);
            // Units are dropped from the end until the UTF-8 form leaves room for the zero. For
            // example, with Size 4, "héllo" is 6 bytes, "héll" is 5, "hél" is 4, and "hé" is 3,
            // which fits.
            while (units > 0 && converted.size() >= static_cast<size_t>(std::max(Size, 1))) {
                converted = Utf16ToUtf8(text.data(), --units);
            }
        }
    }
    // A Size below 1 leaves Buffer untouched. Otherwise converted holds at most Size - 1 bytes.
    if (Size < 1) return Buffer;
    std::memcpy(Buffer, converted.data(), converted.size());
    Buffer[converted.size()] = '\0';
    return Buffer;
}

char16_t* TAbStringResource::GetWideChar(int32_t Id, char16_t* Buffer, int32_t Size) {
    TTableLock lock(*this);
    std::u16string text;
    const bool found = srFindIdent(Id, text);
    if (Size < 1) return Buffer;
    // For example, with Size 4, "hello" gives "hel" followed by a zero. A missing text gives just
    // the zero.
    const size_t n = found ? std::min(text.size(), static_cast<size_t>(Size) - 1) : 0;
    std::memcpy(Buffer, text.data(), n * sizeof(char16_t));
    Buffer[n] = u'\0';
    return Buffer;
}

TAbStringResource& LumResStrings() {
    // A function-local static is built on the first call, with thread-safe initialization.
    static TAbStringResource instance(HInstance, ABSRMGR_STRINGS);
    return instance;
}

TAbStringResource& AbStrRes() {
    // This builds the reader's table object first. Statics are destroyed in reverse order, so this
    // instance is destroyed before LumResStrings' instance.
    LumResStrings();
    static TAbStringResource instance(HInstance, AB_STRINGS_ENGLISH);
    return instance;
}
