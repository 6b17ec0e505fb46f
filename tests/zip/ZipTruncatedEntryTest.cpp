// Entries whose data ends before their declared size: the archive was cut in
// the middle of an entry's data and its directory put back behind the cut (as
// a repair tool or a careless concatenation leaves it). The entry must fail
// with an error of the family, when extracted and when tested, never come out
// short with success: the archive read error where the data runs into the end
// of the file, the check of its method or CRC where it runs into the
// directory's bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "ZipTestSupport.h"
#include "entries/AbUnZPrc.h"
#include "errors/AbExcept.h"
#include "support/ZipBuilder.h"

namespace {

// Raw deflate (no zlib header) of Data, from zlib: an independent encoder.
std::string RawDeflate(const std::string& Data) {
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&s, Data.size()), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
    s.avail_in = static_cast<uInt>(Data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// The one-entry archive with its entry's data cut to Keep bytes, directory
// and end record behind the cut and the directory offset moved to match.
std::string CutEntryData(const std::string& Whole, size_t DataStart, size_t Keep) {
    const size_t central = Whole.find(std::string("PK\x01\x02", 4));
    std::string out = Whole.substr(0, DataStart + Keep) + Whole.substr(central);
    std::string offset;
    kfxziptest::Put32(offset, static_cast<uint32_t>(DataStart + Keep));
    return out.replace(out.size() - 22 + 16, 4, offset);
}

std::string Text(size_t Size) {
    std::string s;
    for (size_t i = 0; s.size() < Size; ++i) s += "line " + std::to_string(i * 7919 % 1000) + "\n";
    return s.substr(0, Size);
}

}  // namespace

TEST(ZipTruncatedEntry, DataShorterThanDeclaredFailsTheEntry) {
    const std::string text = Text(20000);
    const std::string deflated = RawDeflate(text);
    struct TCase {
        const char* Scenario;
        kfxtest::ZipEntry Entry;
        size_t Keep;  // bytes of the entry's data left
    };
    const std::vector<TCase> cases = {
        {"stored, half", {.Name = "s.txt", .Data = text}, text.size() / 2},
        {"stored, all but one byte", {.Name = "s.txt", .Data = text}, text.size() - 1},
        {"stored, no data at all", {.Name = "s.txt", .Data = text}, 0},
        {"deflated, half",
         {.Name = "d.txt", .Data = text, .Method = 8, .Payload = deflated},
         deflated.size() / 2},
        {"deflated, all but one byte",
         {.Name = "d.txt", .Data = text, .Method = 8, .Payload = deflated},
         deflated.size() - 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Scenario);
        const std::string whole = kfxtest::BuildZipArchive({c.Entry});
        const std::string cut = CutEntryData(whole, 30 + c.Entry.Name.size(), c.Keep);
        auto zip = kfxziptest::LoadZip(cut);
        ASSERT_EQ(zip->Archive->GetItemCount(), 1);
        TAbZipItem& item = *zip->Archive->GetItem(0);
        TMemoryStream out;
        EXPECT_THROW(AbUnzipToStream(*zip->Archive, item, &out), EAbException);
        auto again = kfxziptest::LoadZip(cut);
        EXPECT_THROW(AbTestZipItem(*again->Archive, *again->Archive->GetItem(0)), EAbException);
    }
}
