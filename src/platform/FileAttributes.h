// File attributes: the DOS bits the archive format carries, derived from the
// POSIX file type and mode, and the way back from archived attributes to
// permission bits. ModeToAttr and AttrToMode are pure, so the mapping is
// tested as a table; the rest asks the file system.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

inline constexpr uint32_t faReadOnly = 0x01;
inline constexpr uint32_t faHidden = 0x02;
inline constexpr uint32_t faSysFile = 0x04;
inline constexpr uint32_t faVolumeID = 0x08;
inline constexpr uint32_t faDirectory = 0x10;
inline constexpr uint32_t faArchive = 0x20;
inline constexpr uint32_t faAnyFile = 0x3F;
// A symbolic link that cannot be followed (it leads nowhere, or into a loop).
// A search finds such links only when its mask names this bit, so that a
// caller can name them instead of leaving them out without a word.
inline constexpr uint32_t faSymLink = 0x400;

// DOS bits for a file of this mode and name: directory, read-only when the
// owner cannot write, hidden when the name begins with ".", system for
// anything neither regular file nor directory, archive for regular files.
uint32_t ModeToAttr(mode_t Mode, const std::string& BareName);
// The permission bits to give a file whose archived attributes are Attr:
// the high half as a POSIX mode when it carries one (permissions only, never
// setuid, setgid or sticky), else CurrentMode with the write bits cleared when
// the DOS read-only bit is set. Returns CurrentMode's permission bits otherwise.
mode_t AttrToMode(uint32_t Attr, mode_t CurrentMode);

// (st_mode << 16) | DOS bits, or -1 when the file cannot be queried.
int64_t FileGetAttr(const std::string& FileName);
// Applies AttrToMode to the file. Returns 0, or the errno value of the failure.
int FileSetAttr(const std::string& FileName, uint32_t Attr);
// Gives To the owner and group of From, as far as this process may (a user
// may hand a file to a group of their own; root, to anyone). Returns 0, or
// the errno value of the failure.
int FileCopyOwner(const std::string& From, const std::string& To);
// The device and inode of the file a path leads to (links followed), which
// tell whether two paths reach one file; false when it cannot be queried.
struct TFileIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    bool operator==(const TFileIdentity&) const = default;
};
bool FileIdentity(const std::string& FileName, TFileIdentity& Identity);
// The identity a file's status record gives (for the platform layer's own use).
struct stat;
TFileIdentity IdentityOf(const struct stat& St);
// The same for an open file, without its name.
bool HandleIdentity(int Handle, TFileIdentity& Identity);
// The permission bits a file created here with 0666 gets: 0666 less the
// process's umask, as it stood when first asked; 0600 when it cannot be read.
uint32_t NewFileMode();
// The process's umask as it stood when first asked; 0777 when it cannot be
// read (every bit may then be taken).
uint32_t ProcessUmask();
