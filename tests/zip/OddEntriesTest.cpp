// Entries and archives that peers read and a strict reading refused: a
// version number no feature backs, Zip64 sizes kept in the central directory
// alone, an end record whose comment length does not fit, an entry without a
// name. What an entry needs and we lack is named.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "RawZipRecords.h"
#include "ZipTestSupport.h"
#include "entries/AbUnZPrc.h"
#include "errors/AbExcept.h"
#include "support/ZipBuilder.h"
#include "zip/Abziptyp.h"

using kfxtest::ZipEntry;

namespace {

const std::string kText = "a line of text, a line of text, a line of text\n";

std::string Extract(TAbZipArchive& A, int32_t Index) {
    TMemoryStream out;
    AbUnzipToStream(A, *A.GetItem(Index), &out);
    return kfxziptest::Contents(out);
}

ZipEntry Deflated(const std::string& Name) {
    ZipEntry e{.Name = Name, .Data = kText, .Method = 8};
    e.Payload = kfxraw::RawDeflate(kText);
    return e;
}

TEST(OddEntries, WhatAnEntryUsesDecidesNotItsVersion) {
    struct Case {
        const char* Label;
        ZipEntry Entry;
        std::string Needs;  // "" extracts
    };
    ZipEntry v63 = Deflated("v63");
    v63.VersionNeeded = 63;
    v63.Descriptor = true;
    ZipEntry v46 = Deflated("v46");
    v46.VersionNeeded = 0x0A2E;
    ZipEntry strong = Deflated("strong");
    strong.Flag = 0x0041;
    strong.VersionNeeded = 51;
    ZipEntry masked = Deflated("masked");
    masked.Flag = 0x2001;
    masked.VersionNeeded = 62;
    ZipEntry patch = Deflated("patch");
    patch.Flag = 0x0020;
    // Bit 6 without bit 0 says nothing: peers extract such entries.
    ZipEntry strayBit = Deflated("stray");
    strayBit.Flag = 0x0040;
    const std::vector<Case> cases = {
        {"plain deflate marked 6.3, data descriptor", v63, ""},
        {"plain deflate marked 4.6 on NTFS", v46, ""},
        {"stray strong-encryption bit", strayBit, ""},
        {"strong encryption", strong, "strong encryption"},
        {"masked local headers", masked, "central directory encryption"},
        {"patch data", patch, "patch data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        auto zip =
            kfxziptest::LoadZip(kfxtest::BuildZipArchive({c.Entry, {.Name = "next", .Data = "n"}}));
        TAbZipItem& item = *zip->Archive->GetItem(0);
        EXPECT_EQ(UnsupportedFeature(item), c.Needs);
        if (c.Needs.empty()) {
            EXPECT_EQ(Extract(*zip->Archive, 0), kText);
            EXPECT_NO_THROW(AbTestZipItem(*zip->Archive, item));
        } else {
            EXPECT_THROW(Extract(*zip->Archive, 0), EAbZipVersion);
            EXPECT_THROW(AbTestZipItem(*zip->Archive, item), EAbZipVersion);
        }
        EXPECT_EQ(Extract(*zip->Archive, 1), "n");
    }
}

TEST(OddEntries, AnAesEntryWithoutItsFieldFailsAlone) {
    // AE-2 with the version the writers give it, 2.0, but no 0x9901 field to
    // name the real method and key size: a damaged entry, not a missing feature.
    ZipEntry aes{.Name = "aes", .Data = kText, .Method = 99, .Flag = 0x0001};
    aes.Payload = std::string(40, 'x');
    auto zip = kfxziptest::LoadZip(kfxtest::BuildZipArchive({aes, {.Name = "next", .Data = "n"}}));
    TAbZipItem& item = *zip->Archive->GetItem(0);
    EXPECT_EQ(UnsupportedFeature(item), "");
    EXPECT_THROW(Extract(*zip->Archive, 0), EAbZipBadAesField);
    EXPECT_THROW(AbTestZipItem(*zip->Archive, item), EAbZipBadAesField);
    EXPECT_EQ(Extract(*zip->Archive, 1), "n");
}

TEST(OddEntries, AnUnknownMethodIsRefusedWhateverItsVersion) {
    ZipEntry lzma{.Name = "l", .Data = kText, .Method = 14, .VersionNeeded = 63};
    lzma.Payload = "junk";
    auto zip = kfxziptest::LoadZip(kfxtest::BuildZipArchive({lzma}));
    EXPECT_EQ(UnsupportedFeature(*zip->Archive->GetItem(0)), "");
    EXPECT_THROW(Extract(*zip->Archive, 0), EAbZipInvalidMethod);
}

// Sizes only in the central Zip64 field: the local header holds the sizes
// with version 2.0 (it needs no Zip64 field), or the marks without a field.
// Extraction and the test both read the central sizes.
TEST(OddEntries, Zip64SizesInTheCentralDirectoryAloneTestClean) {
    for (const bool localMarks : {false, true}) {
        SCOPED_TRACE(localMarks ? "marks in the local header" : "sizes in the local header");
        auto zip = kfxziptest::LoadZip(kfxraw::CentralOnlyZip64("z.txt", kText, localMarks));
        EXPECT_EQ(Extract(*zip->Archive, 0), kText);
        EXPECT_NO_THROW(AbTestZipItem(*zip->Archive, *zip->Archive->GetItem(0)));
    }
}

// The comment length says more or fewer bytes than follow the end record.
TEST(OddEntries, AMisalignedCommentReadsAsPeersReadIt) {
    struct Case {
        const char* Label;
        uint16_t CommentLength;
        std::string After;
    };
    const std::vector<Case> cases = {
        {"longer than the bytes after", 10, ""},
        {"shorter than the bytes after", 2, "abcde"},
        {"zero, bytes after", 0, "xyz"},
    };
    for (const Case& c : cases) {
        for (const bool withEntry : {false, true}) {
            SCOPED_TRACE(std::string(c.Label) + (withEntry ? ", one entry" : ", empty"));
            std::vector<ZipEntry> entries;
            if (withEntry) entries.push_back({.Name = "a.txt", .Data = "a"});
            const std::string bytes = kfxtest::BuildZipArchive(
                entries, {.Comment = c.After, .CommentLength = c.CommentLength});
            std::unique_ptr<kfxziptest::TLoadedZip> zip;
            ASSERT_NO_THROW(zip = kfxziptest::LoadZip(bytes));
            ASSERT_EQ(zip->Archive->GetItemCount(), withEntry ? 1 : 0);
            if (withEntry) {
                EXPECT_EQ(Extract(*zip->Archive, 0), "a");
            }
        }
    }
}

TEST(OddEntries, AnEntryWithoutANameIsSelectedAndFails) {
    auto zip = kfxziptest::LoadZip(kfxtest::BuildZipArchive({{.Name = "a.txt", .Data = "a"},
                                                             {.Name = "", .Data = "x"},
                                                             {.Name = "b.txt", .Data = "b"}}));
    ASSERT_EQ(zip->Archive->GetItemCount(), 3);
    const TAbZipItem& unnamed = *zip->Archive->GetItem(1);
    EXPECT_TRUE(unnamed.MatchesStoredName("*"));
    EXPECT_TRUE(unnamed.MatchesStoredName("*.*"));
    EXPECT_FALSE(unnamed.MatchesStoredName("a*"));
    EXPECT_THROW(AbTestZipItem(*zip->Archive, *zip->Archive->GetItem(1)), EAbZipUnsafeName);
    EXPECT_NO_THROW(AbTestZipItem(*zip->Archive, *zip->Archive->GetItem(2)));
}

}  // namespace
