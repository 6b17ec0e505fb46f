// The names of ZIP entries: which encoding stored name bytes are in, and the
// UTF-8 name callers see.
//
// Stored bytes are taken as UTF-8 when flag bit 11 is set or the entry was
// made on a host outside the DOS family, else as CP437. An Info-ZIP Unicode
// Path extra field whose CRC-32 matches the stored bytes overrides both.
#pragma once

#include <cstdint>
#include <string>

// Whether stored name bytes are UTF-8 (flag bit 11, or a host outside the DOS
// family: DOS 0, OS/2 6, NTFS 10, VFAT 11) rather than CP437.
bool ZipNameIsUtf8(uint16_t GeneralPurposeBitFlag, uint16_t VersionMadeBy);
// The UTF-8 name of an entry from its stored bytes, flag, version-made-by and
// extra field (whose Unicode Path field wins when its CRC-32 matches).
std::string ZipPresentationName(const std::string& StoredName, uint16_t GeneralPurposeBitFlag,
                                uint16_t VersionMadeBy, const std::string& ExtraField);

// The flag for storing the new name Name: bit 11 set when Name is valid UTF-8
// outside ASCII, cleared when Name is not valid UTF-8 (such bytes are stored as
// they are: readers given bit 11 over them refuse the whole archive), else as
// Flag had it.
uint16_t FlagForNewName(uint16_t Flag, const std::string& Name);

// Whether the presentation name differs from the stored bytes, and if so, that
// name in Name. Most names are ASCII or UTF-8 already and need no copy.
bool PresentationNameDiffers(const std::string& StoredName, uint16_t GeneralPurposeBitFlag,
                             uint16_t VersionMadeBy, const std::string& ExtraField,
                             std::string& Name);
