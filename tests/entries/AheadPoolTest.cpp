// The pool that compresses files ahead of the archive, on its own: entries
// taken from memory are those compressing at the turn makes, field for field
// and byte for byte, and the pool does take them from memory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "entries/CompressAhead.h"
#include "platform/SysUtils.h"
#include "support/TestSupport.h"

using kfxtest::TempDir;

namespace {

std::vector<uint8_t> Bytes(TMemoryStream& Stream) {
    return {Stream.Memory(), Stream.Memory() + Stream.GetSize()};
}

std::vector<uint8_t> CentralHeader(TAbZipItem& Item) {
    TMemoryStream header;
    Item.SaveCDHToStream(header);
    return Bytes(header);
}

}  // namespace

TEST(AheadPool, EntriesTakenFromMemoryAreThoseMadeAtTheTurn) {
    TempDir dir;
    ::mkdir((dir / "sub").c_str(), 0755);
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        // Some names as a mask search gives them, some the archive expands.
        const bool inSub = i % 5 == 0;
        names.push_back((inSub ? "sub/./n" : "n") + std::to_string(i));
        std::string text;
        for (int k = 0; k < 200 * i; ++k) text += std::to_string(k * i % 71) + ",";
        kfxtest::WriteFileText(dir / ((inSub ? "sub/n" : "n") + std::to_string(i)), text);
    }
    TAbZipSettings settings;
    settings.BaseDirectory = dir.Path();
    settings.Option = doMaximum;
    TAbCompressAhead pool(settings, names, 2);
    // Workers fill the first entries while nothing is taken.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pool.ReadyAhead() < 10 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string diskName = ExpandFileName(dir / name);
        TAbZipItem ahead, atTurn;
        ahead.SetFileName(name);
        atTurn.SetFileName(name);
        TMemoryStream aheadData, atTurnData;
        ASSERT_TRUE(pool.Take(settings, diskName, ahead, aheadData, {}));
        ApplyZipOutcome(AbZipFile(settings, diskName, atTurnData, {}, nullptr, name), atTurn);
        EXPECT_EQ(CentralHeader(ahead), CentralHeader(atTurn));
        EXPECT_TRUE(Bytes(aheadData) == Bytes(atTurnData));
    }
    EXPECT_GE(pool.TakenAhead(), 10u);
    // A name already taken, or settings that changed, are not the pool's.
    TAbZipItem other;
    TMemoryStream out;
    EXPECT_FALSE(pool.Take(settings, dir / "n1", other, out, {}));
    settings.Option = doFast;
    EXPECT_FALSE(pool.Take(settings, dir / "n2", other, out, {}));
    EXPECT_EQ(out.GetSize(), 0);
}
