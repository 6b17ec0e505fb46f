/*
 * Supplies the usage in two forms: UsageText as one string for standard output, and the window's
 * pieces, which are a caption, a table of positioned labels with hints, and the disclaimer as
 * separate lines. Both forms take the maker constants and the version from shared headers. Only
 * the text also covers encryption, listing, testing, the options and the exit statuses. The label
 * table and the disclaimer lines are function-local statics built on the first call, so the
 * references returned stay valid for the rest of the run.
 */
#include "app/Unit2.h"

#include "app/Version.h"

namespace {
// How the window names the program and its directory argument: as a user
// types them here.
constexpr const char* kProgram = "kofferix";
// Used as the caption of Label4, Label10 and Label17, and at the head of their hints.
constexpr const char* kDir = "~/tannhold/";
}  // namespace

// Built anew on each call; the adjacent literals after the version join into one at compile time,
// so only two appends happen at run time.
std::string UsageText() {
    // Every line ends in a newline, the last one included, so callers print the string as it is;
    // the example filters are quoted as the text itself asks.
    return std::string("KOFFERIX ") + kKofferixVersion +
           " - packs and unpacks ZIP archives\n"
           "\n"
           "To extract:\n"
           "  kofferix -x DIR/ '*.*' test.zip\n"
           "      -x        extract\n"
           "      DIR/      destination directory (ends with \"/\")\n"
           "      '*.*'     extract the entries that match this filter\n"
           "      test.zip  archive name\n"
           "\n"
           "To compress:\n"
           "  kofferix -c DIR/ '*.*' test.zip -m3\n"
           "      -c        compress\n"
           "      DIR/      directory of the files (ends with \"/\")\n"
           "      '*.*'     compress the files that match this filter\n"
           "      test.zip  archive name to create (an existing one is replaced)\n"
           "      -m3       -m3 is the best compression and -m0 the fastest\n"
           "\n"
           "To compress with encryption:\n"
           "  kofferix -e -c DIR/ '*.*' test.zip -m3\n"
           "      -e, --encrypt  encrypt every entry with AES-256 (WinZip's AE-2, which\n"
           "                     7-Zip and bsdtar read), before -c\n"
           "\n"
           "or:\n"
           "  kofferix -c DIR/ '*.*' '*test.zip' -m3\n"
           "      '*test.zip'  archive name to create, with a time stamp added to the name\n"
           "                   (test-hhmmssddmmyyyy.zip)\n"
           "\n"
           "Options before -c:\n"
           "  kofferix -r --reproducible -c DIR/ '*' test.zip\n"
           "      -r, --recursive  the whole tree below DIR: files, directories and\n"
           "                       symbolic links (stored as links, never followed)\n"
           "      --reproducible   the same archive for the same files, byte for byte:\n"
           "                       names in byte order, modes 0644/0755, times in UTC,\n"
           "                       no later than SOURCE_DATE_EPOCH when it is set\n"
           "                       (not with -e: encrypted entries have random salts)\n"
           "\n"
           "To list or test:\n"
           "  kofferix -l test.zip ['*.txt']\n"
           "  kofferix -t test.zip ['*.txt']\n"
           "      -l        list the entries (size, packed size, method, date, CRC-32)\n"
           "      -t        test the entries (CRC-32 and headers) without writing anything\n"
           "\n"
           "  kofferix --help | --version\n"
           "\n"
           "Encrypted entries need a password: from the environment variable\n"
           "KOFFERIX_PASSWORD, or asked for on the terminal (twice when encrypting). It is\n"
           "never taken from the command line, where other users could see it; -e without\n"
           "one writes nothing. Entries with the old ZIP cipher (traditional PKWARE\n"
           "encryption) are read, but that cipher is weak, broken in minutes from a few\n"
           "known bytes: kofferix never writes it.\n"
           "\n"
           "Quote the filter so that the shell does not expand it. Without -r, as in a\n"
           "shell, names that begin with \".\" match only a filter that begins with \".\"\n"
           "('.*', '.env'). A filter may name a folder ('sub/*.txt'); without one it\n"
           "matches the last part of a name at any depth, alike for -c -r, -x, -l, -t.\n"
           "Exit status: 0 done, 1 the job or one of its entries failed, 2 wrong usage.\n"
           "Stopped by a signal (Ctrl-C, kill), a packing job leaves the old archive as\n"
           "it was, and an extraction the files it finished.\n"
           "\n"
           "Disclaimer:\n"
           "This program is provided as it is, without any warranty of any kind, express or\n"
           "implied, including the warranties of merchantability and fitness for a\n"
           "particular purpose. The whole risk as to the quality and performance of the\n"
           "program is with you. In no event shall the authors be liable for any damages,\n"
           "including loss of data, arising out of the use of or the inability to use this\n"
           "program. Keep backups of everything you pack or unpack with it.\n";
}

// The usage window's title: the fixed prefix followed by kMakerName.
std::string UsageCaption() { return std::string("KOFFERIX by ") + kMakerName; }

// Left and Top are offsets inside the group box, and the window view adds the box's origin: Label4
// at 88,88 lands at 100,101 in the window, since BuildForm2 uses gx 12 and gy 13. Top never
// decreases down the table, and within a row Left grows. Entries with an empty hint get no
// tooltip.
const std::vector<TUsageLabel>& UsageLabels() {
    // The hints keep the wording users of the program know, spelling included.
    static const std::vector<TUsageLabel> labels = {
        {"Label21", 64, 16, "Author:", ""},
        {"Label22", 160, 16, kMakerName, ""},
        {"Label23", 64, 32, "Bugs to:", ""},
        {"Label24", 160, 32, kBugReport, ""},
        {"Label25", 64, 48, "www:", ""},
        {"Label26", 160, 48, kWebAddress, ""},
        {"Label1", 16, 72, "To extract:", ""},
        {"Label2", 16, 88, kProgram, kProgram},
        {"Label3", 72, 88, "-x", "-x = extract "},
        {"Label4", 88, 88, kDir, std::string(kDir) + " = Destininationdir"},
        {"Label5", 160, 88, "*.*", "*.* = extract all files with this filter"},
        {"Label6", 184, 88, "test.zip", "test.zip = Archivname"},
        {"Label7", 16, 112, "To compress:", ""},
        {"Label8", 16, 128, kProgram, kProgram},
        {"Label9", 72, 128, "-c", "-c = compress"},
        {"Label10", 88, 128, kDir, std::string(kDir) + " = director of files"},
        {"Label11", 160, 128, "*.*", "*.* = compress all files"},
        {"Label12", 184, 128, "test.zip", "test.zip = Archivname to create"},
        {"Label13", 224, 128, "-m3", "-m3 = best compression and -m0 ist the lowest compression"},
        {"Label14", 16, 152, "or:", ""},
        {"Label15", 16, 168, kProgram, kProgram},
        {"Label16", 72, 168, "-c", "-c = compress"},
        {"Label17", 88, 168, kDir, std::string(kDir) + " = director of files"},
        {"Label18", 160, 168, "*.*", "*.* = compress all files"},
        {"Label19", 184, 168, "*test.zip",
         "*test.zip = Archivname to create and hangs a Timestamp on the Name"},
        {"Label20", 232, 168, "-m3", "-m3 = best compression and -m0 ist the lowest compression"},
    };
    // Always the same static table; the hints built from std::string(kDir) are made once, and a
    // function-local static is initialised safely even when first reached from several threads.
    return labels;
}

// Broken by hand into short lines, with empty strings marking the gaps between paragraphs; the
// window view appends a newline to each entry, blank ones included, before the memo wraps them to
// its width.
const std::vector<std::string>& DisclaimerLines() {
    static const std::vector<std::string> lines = {
        "Disclaimer:",
        "",
        "This program is provided as it is, without any",
        "warranty of any kind, express or implied, including",
        "the warranties of merchantability and fitness for a",
        "particular purpose.",
        "",
        "The whole risk as to the quality and performance of",
        "the program is with you. In no event shall the",
        "authors be liable for any damages, including loss of",
        "data, arising out of the use of or the inability to",
        "use this program.",
        "",
        "Keep backups of what you pack or unpack with it.",
    };
    return lines;
}
// A single line ending in a newline, for example "kofferix V 1.0\n" with the current version
// constant; it is written in lower case, unlike the usage text's heading.
std::string VersionText() { return std::string("kofferix ") + kKofferixVersion + "\n"; }
