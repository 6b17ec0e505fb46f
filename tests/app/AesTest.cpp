// AES-encrypted archives through the program and the peers: what 7-Zip and
// bsdtar encrypt we extract byte for byte, and what we encrypt they do; a
// wrong password, altered or cut data, a bad verifier, an AE-1 entry whose
// CRC fails and a method we do not decode inside AES each fail their entry
// with its own message and leave no file behind; -e refuses to start without
// a password. (unzip and Python's zipfile read no AES: they are not asked.)
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KofferixRun.h"
#include "support/FileTree.h"
#include "support/TestSupport.h"

using kfxapp::RunKofferix;
using kfxapp::Shell;
using kfxapp::TRun;
using kfxapp::TRunOptions;
using kfxtest::TempDir;

namespace {

// Shaped as NAME=value for the run's environment. The peers' commands below pass the same value,
// s3cret pass, so both sides use one password.
constexpr const char* kPassword = "KOFFERIX_PASSWORD=s3cret pass";

// Setting becomes the run's only Env entry. "KOFFERIX_PASSWORD=" gives an empty password, which
// the run treats as no password.
TRunOptions WithPassword(const std::string& Setting = kPassword) {
    TRunOptions options;
    options.Env = {Setting};
    return options;
}

// A case that needs a peer tool skips that tool when `command -v` cannot find it, instead of
// failing.
bool HaveTool(const std::string& Name) {
    return Shell("command -v " + Name + " >/dev/null 2>&1") == 0;
}

// The sources every case packs: text that deflates, bytes that do not (stored
// by the best method), a short file and an empty one.
void MakeSources(const TempDir& Dir) {
    Shell("mkdir -p '" + Dir / "src" + "'");
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i) + " of the notes\n";
    kfxtest::WriteFileText(Dir / "src/notes.txt", text);
    kfxtest::WriteFileBytes(Dir / "src/noise.bin", kfxtest::RandomBytes(70000, 7));
    kfxtest::WriteFileText(Dir / "src/tiny.txt", "hi");
    kfxtest::WriteFileText(Dir / "src/empty.txt", "");
}

// diff -r compares both which files exist and their contents, so a missing or extra file fails as
// well.
bool SameTree(const TempDir& Dir, const std::string& A, const std::string& B) {
    return Shell("diff -r '" + Dir / A + "' '" + Dir / B + "' >/dev/null") == 0;
}

// One text file packed by us, encrypted, as the bytes to alter.
std::string PackOne(const TempDir& Dir) {
    Shell("mkdir -p '" + Dir / "one" + "'");
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "entry text " + std::to_string(i % 97) + "\n";
    kfxtest::WriteFileText(Dir / "one/a.txt", text);
    // -e encrypts, with the password from WithPassword. The archive's bytes are returned so that
    // each case can damage its own copy.
    const TRun r =
        RunKofferix({"-e", "-c", "one/", "a.txt", "one.zip"}, Dir.Path(), WithPassword());
    EXPECT_EQ(r.Exit, 0) << r.Err;
    return kfxtest::ReadFileText(Dir / "one.zip");
}

// Little-endian, as every ZIP record field is.
uint16_t Le16(const std::string& S, size_t At) {
    return static_cast<uint16_t>(static_cast<uint8_t>(S[At]) | static_cast<uint8_t>(S[At + 1])
                                                                   << 8);
}
void PutLe32(std::string& S, size_t At, uint32_t V) {
    for (int i = 0; i < 4; ++i) S[At + i] = static_cast<char>(V >> (8 * i));
}

}  // namespace

TEST(Aes, PeerArchivesExtractByteForByte) {
    TempDir dir;
    MakeSources(dir);
    const struct {
        const char* Tool;
        const char* Command;  // run in src/, writes ../peer.zip
    } makers[] = {
        {"7z", "7z a -tzip -mem=AES256 '-ps3cret pass' ../peer.zip . >/dev/null"},
        {"7z", "7z a -tzip -mem=AES128 '-ps3cret pass' ../peer.zip . >/dev/null"},
        {"bsdtar",
         "bsdtar --options zip:encryption=aes256 --passphrase 's3cret pass' -a -cf ../peer.zip ."},
        {"bsdtar",
         "bsdtar --options zip:encryption=aes128 --passphrase 's3cret pass' -a -cf ../peer.zip ."},
    };
    for (const auto& maker : makers) {
        if (!HaveTool(maker.Tool)) continue;
        // rm -f first, so a failed maker leaves no earlier peer.zip behind to pass the check
        // below.
        Shell("cd '" + dir / "src" + "' && rm -f ../peer.zip && " + maker.Command);
        // A fresh out/ for each maker, so SameTree sees only this extraction.
        Shell("rm -rf '" + dir / "out" + "' && mkdir '" + dir / "out" + "'");
        const TRun r = RunKofferix({"-x", "out/", "*", "peer.zip"}, dir.Path(), WithPassword());
        EXPECT_EQ(r.Exit, 0) << maker.Command << "\n" << r.Err;
        EXPECT_TRUE(SameTree(dir, "src", "out")) << maker.Command;
        const TRun t = RunKofferix({"-t", "peer.zip"}, dir.Path(), WithPassword());
        EXPECT_EQ(t.Exit, 0) << maker.Command << "\n" << t.Err;
    }
}

TEST(Aes, OursExtractByteForByteWithThePeers) {
    TempDir dir;
    MakeSources(dir);
    // Packed with our encryption, so that 7z and bsdtar (when installed) and our own extraction
    // must each rebuild src exactly.
    const TRun r = RunKofferix({"-e", "-c", "src/", "*", "ours.zip"}, dir.Path(), WithPassword());
    ASSERT_EQ(r.Exit, 0) << r.Err;
    const struct {
        const char* Tool;
        const char* Command;
    } peers[] = {
        {"7z", "7z x -y -bd '-ps3cret pass' -o7z ours.zip >/dev/null"},
        {"bsdtar", "mkdir -p bsdtar && bsdtar --passphrase 's3cret pass' -xf ours.zip -C bsdtar"},
    };
    for (const auto& peer : peers) {
        if (!HaveTool(peer.Tool)) continue;
        EXPECT_EQ(Shell("cd '" + dir.Path() + "' && " + peer.Command), 0) << peer.Command;
        EXPECT_TRUE(SameTree(dir, "src", peer.Tool)) << peer.Command;
    }
    Shell("mkdir '" + dir / "us" + "'");
    const TRun x = RunKofferix({"-x", "us/", "*", "ours.zip"}, dir.Path(), WithPassword());
    EXPECT_EQ(x.Exit, 0) << x.Err;
    EXPECT_TRUE(SameTree(dir, "src", "us"));

    // Listed with the real method and the cipher; AE-2 keeps no CRC.
    const TRun l = RunKofferix({"-l", "ours.zip", "notes.txt"}, dir.Path());
    // The real method is listed, not 99. The CRC column shows 00000000 because the default version
    // AE-2 stores no CRC.
    EXPECT_NE(l.Out.find("  Deflated   "), std::string::npos) << l.Out;
    EXPECT_NE(l.Out.find("  00000000  AES-256  notes.txt\n"), std::string::npos) << l.Out;
}

TEST(Aes, EncryptingNeedsAPasswordAndAPackingJob) {
    TempDir dir;
    MakeSources(dir);
    // An empty value counts as no password. The run must fail before creating a.zip or leaving any
    // scratch file.
    const TRun none = RunKofferix({"--encrypt", "-c", "src/", "*", "a.zip"}, dir.Path(),
                                  WithPassword("KOFFERIX_PASSWORD="));
    EXPECT_EQ(none.Exit, 1);
    EXPECT_EQ(none.Err,
              "kofferix: a.zip: Encrypting needs a password: set KOFFERIX_PASSWORD, or run "
              "kofferix on a terminal to be asked for it; nothing was written.\n");
    EXPECT_NE(Shell("test -e '" + dir / "a.zip" + "'"), 0);
    EXPECT_TRUE(kfxapp::ScratchFiles(dir.Path()).empty());

    const TRun extract = RunKofferix({"-e", "-x", "src/", "*", "a.zip"}, dir.Path());
    // Exit 2 here, not 1: -e with -x is refused as a misuse of the options.
    EXPECT_EQ(extract.Exit, 2);
    EXPECT_NE(extract.Err.find("\"-e\" is an option of packing"), std::string::npos) << extract.Err;
    // Without -e a password in the environment encrypts nothing.
    const TRun plain = RunKofferix({"-c", "src/", "*", "a.zip"}, dir.Path(), WithPassword());
    EXPECT_EQ(plain.Exit, 0) << plain.Err;
    EXPECT_EQ(RunKofferix({"-l", "a.zip"}, dir.Path()).Out.find("AES"), std::string::npos);
}

TEST(Aes, DamagedEntriesFailAloneAndLeaveNothing) {
    TempDir dir;
    const std::string good = PackOne(dir);
    const size_t nameLength = Le16(good, 26), extraLength = Le16(good, 28);
    // The local header's fixed part is 30 bytes, with the name length at 26 and the extra length
    // at 28. The data start with the 16-byte salt of strength 3, then the 2-byte verifier at +16,
    // the ciphertext from +18, and the 10-byte authentication code at the end.
    const size_t data = 30 + nameLength + extraLength;  // salt, verifier, data, code
    // The central header's CRC lies at +16 from its signature and its compressed size at +20.
    const size_t central = good.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    // Both headers' AES fields: version at +4, method at +9.
    const std::string fieldHead(
        "\x01\x99\x07\x00\x02\x00"
        "AE\x03",
        9);
    // find gives the local field and rfind the central one. The ASSERT_NE requires both to exist
    // and to be distinct.
    const size_t localField = good.find(fieldHead), centralField = good.rfind(fieldHead);
    ASSERT_NE(localField, centralField);
    // The compressed size at 18, read as two 16-bit halves. It covers the salt, the verifier, the
    // ciphertext and the code, so data + packed - 1 is the code's last byte.
    const uint32_t packed = static_cast<uint32_t>(Le16(good, 18) | Le16(good, 20) << 16);

    const auto bothFields = [&](std::string& Zip, size_t Offset, char Value) {
        Zip[localField + Offset] = Value;
        Zip[centralField + Offset] = Value;
    };
    // Both headers are changed, so the damaged size cannot be caught as a disagreement between the
    // local and central headers.
    const auto bothSizes = [&](std::string& Zip, uint32_t Size) {
        PutLe32(Zip, 18, Size);
        PutLe32(Zip, central + 20, Size);
    };
    const struct {
        const char* Name;
        std::function<void(std::string&)> Damage;
        const char* Password;
        const char* Message;
    } cases[] = {
        {"wrong password", [](std::string&) {}, "KOFFERIX_PASSWORD=wrong",
         "Cannot extract file - invalid password (encrypted, and the password given does not "
         "open it)"},
        {"flipped data byte", [&](std::string& Z) { Z[data + 18 + 40] ^= 0x20; }, kPassword,
         "Cannot extract file - its authentication code does not match (the data were altered "
         "or damaged)"},
        {"flipped code byte", [&](std::string& Z) { Z[data + packed - 1] ^= 1; }, kPassword,
         "Cannot extract file - its authentication code does not match (the data were altered "
         "or damaged)"},
        {"cut short by ten bytes", [&](std::string& Z) { bothSizes(Z, packed - 10); }, kPassword,
         "Cannot extract file - its authentication code does not match (the data were altered "
         "or damaged)"},
        {"too short for salt and code", [&](std::string& Z) { bothSizes(Z, 20); }, kPassword,
         "Cannot extract file - its AES encryption field is missing or damaged"},
        {"bad verifier", [&](std::string& Z) { Z[data + 16] ^= 0x55; }, kPassword,
         "Cannot extract file - invalid password (encrypted, and the password given does not "
         "open it)"},
        {"AE-1 with a bad CRC", [&](std::string& Z) { bothFields(Z, 4, 1); }, kPassword,
         "Failed CRC Check"},
        {"unknown strength", [&](std::string& Z) { bothFields(Z, 8, 4); }, kPassword,
         "Cannot extract file - its AES encryption field is missing or damaged"},
        {"LZMA inside AES", [&](std::string& Z) { bothFields(Z, 9, 14); }, kPassword,
         "Cannot extract file - unsupported compression method (LZMA inside AES encryption)"},
    };
    // Each case damages a fresh copy of good, so damages never stack. The empty out/ afterwards
    // shows that a failed entry leaves no partial file, and -t must fail with the same password.
    for (const auto& c : cases) {
        std::string zip = good;
        c.Damage(zip);
        kfxtest::WriteFileText(dir / "bad.zip", zip);
        Shell("rm -rf '" + dir / "out" + "' && mkdir '" + dir / "out" + "'");
        const TRun r =
            RunKofferix({"-x", "out/", "*", "bad.zip"}, dir.Path(), WithPassword(c.Password));
        EXPECT_EQ(r.Exit, 1) << c.Name;
        EXPECT_EQ(r.Err, std::string("kofferix: a.txt: ") + c.Message + ".\n") << c.Name;
        EXPECT_TRUE(kfxtest::ListFiles(dir / "out").empty()) << c.Name;
        const TRun t = RunKofferix({"-t", "bad.zip"}, dir.Path(), WithPassword(c.Password));
        EXPECT_EQ(t.Exit, 1) << c.Name;
    }
    // AE-1 with the entry's real CRC opens: both checks pass.
    std::string ae1 = good;
    // Version byte 1 (AE-1) in both fields makes the reader check the CRC that AE-2 left as zero.
    ae1[localField + 4] = ae1[centralField + 4] = 1;
    // The real CRC from a plain packing of the same file.
    const TRun plain = RunKofferix({"-c", "one/", "a.txt", "plain.zip"}, dir.Path());
    ASSERT_EQ(plain.Exit, 0);
    const std::string plainZip = kfxtest::ReadFileText(dir / "plain.zip");
    // plain.zip packs the same a.txt, and its local header starts at 0, so its CRC at 14 is the
    // entry's real one. It goes into our local CRC at 14 and the central CRC at +16.
    const std::string realCrc = plainZip.substr(14, 4);
    ae1.replace(14, 4, realCrc);
    ae1.replace(central + 16, 4, realCrc);
    kfxtest::WriteFileText(dir / "ae1.zip", ae1);
    Shell("rm -rf '" + dir / "out" + "' && mkdir '" + dir / "out" + "'");
    const TRun r = RunKofferix({"-x", "out/", "*", "ae1.zip"}, dir.Path(), WithPassword());
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_TRUE(SameTree(dir, "one", "out"));
}
