#include "app/jobs/ListJob.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "app/EntryMessages.h"
#include "app/EscapedName.h"
#include "errors/AbExcept.h"
#include "platform/Console.h"

namespace {

std::string Padded(const std::string& Text, size_t Width, bool Right) {
    if (Text.size() >= Width) return Text;
    const std::string pad(Width - Text.size(), ' ');
    return Right ? pad + Text : Text + pad;
}

// The DOS date and time words as yyyy-mm-dd hh:mm:ss.
std::string DosStamp(uint16_t Date, uint16_t Time) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (Date >> 9),
                  (Date >> 5) & 15u, Date & 31u, Time >> 11, (Time >> 5) & 63u, (Time & 31u) * 2);
    return text;
}

std::string Hex8(uint32_t Value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", Value);
    return text;
}

}  // namespace

void TListJob::Run() {
    OpenForReading(*AbZipBrowser1);
    // The selection alone: a listing reports no progress, so it needs none
    // of the totals a job keeps for it.
    AbZipBrowser1->ClearTags();
    AbZipBrowser1->TagItems(FFilter);
    std::string out =
        "    Length      Packed  Method     Date       Time      CRC-32    Enc  Name\n"
        "----------  ----------  ---------  -------------------  --------  ---  ----\n";
    // The totals of sizes an archive declares: up to 2^31 entries of up to
    // 2^63 - 1 bytes each, summed without overflow and printed exactly.
    using TTotal = unsigned __int128;
    const auto totalText = [](TTotal Value) {
        std::string digits;
        do {
            digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(Value % 10)));
            Value /= 10;
        } while (Value != 0);
        return digits;
    };
    TTotal length = 0, packed = 0;
    int64_t entries = 0;
    // The local time of the entry's UTC time when it carries one, so that
    // the column shows what extraction here gives; else its DOS fields.
    const auto stamp = [](const TAbZipItem& Item) -> std::string {
        const std::optional<TUtcTime> utc = ItemUtcModTime(Item);
        if (!utc) return DosStamp(Item.GetLastModFileDate(), Item.GetLastModFileTime());
        const TDateTime local = UnixToLocal(utc->Seconds);
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.Year, local.Month,
                      local.Day, local.Hour, local.Minute, local.Second);
        return text;
    };
    for (int32_t i = 0; i < AbZipBrowser1->GetCount(); ++i) {
        const TAbZipItem* item = AbZipBrowser1->GetItem(i);
        if (!item->GetIsTagged()) continue;
        const int64_t size = item->GetUncompressedSize();
        const int64_t stored = item->GetCompressedSize();
        length += static_cast<uint64_t>(std::max<int64_t>(size, 0));
        packed += static_cast<uint64_t>(std::max<int64_t>(stored, 0));
        ++entries;
        // An AES entry shows its real method, and its cipher with the key size.
        const std::optional<TAbAesField> aes = ItemAesField(*item);
        const uint16_t method =
            aes ? aes->Method : static_cast<uint16_t>(item->GetCompressionMethod());
        const std::string encryption = aes                      ? AesName(aes->Strength)
                                       : item->GetIsEncrypted() ? "yes"
                                                                : "no ";
        out += Padded(std::to_string(size), 10, true) + "  " +
               Padded(std::to_string(stored), 10, true) + "  " +
               Padded(MethodName(method), 9, false) + "  " + stamp(*item) + "  " +
               Hex8(item->GetCRC32()) + "  " + encryption + "  " +
               EscapedName(item->GetFileName()) + "\n";
        // Listed as it is, and the listing fails: nothing could be extracted under it.
        if (item->GetFileName().empty()) {
            ++FailedEntries;
            if (FContext.OnEntryFailure) {
                FContext.OnEntryFailure(UnnamedEntryLabel(i),
                                        EntryFailureMessage(item, ecRedavure, kErrUnsafeName, {}));
            }
        }
        if (out.size() >= 65536) {
            WriteStdOut(out);
            out.clear();
        }
    }
    out += "----------  ----------                                                 ----\n" +
           Padded(totalText(length), 10, true) + "  " + Padded(totalText(packed), 10, true) + "  " +
           Count(entries, "entry", "entries") + "\n";
    WriteStdOut(out);
    ReportMissingEntries(*AbZipBrowser1);
    AbZipBrowser1->SetFileName("");
    FView.Close();
}
