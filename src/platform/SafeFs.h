// Files below a directory reached through descriptors, never through a
// symbolic link: each step opens one name relative to the directory before
// it, refusing a link, so a link planted in the tree (or swapped in while we
// work) cannot send a write elsewhere. Only the starting directory is opened
// by path, links followed: it is the caller's own choice.
//
// Functions return 0 or an errno value; ELOOP means the name is a symbolic
// link where a directory was needed.
#pragma once

#include <cstdint>
#include <string>

// An open directory, closed with the object.
class TDirHandle {
public:
    TDirHandle() = default;
    ~TDirHandle();
    TDirHandle(TDirHandle&& Other) noexcept : FHandle(Other.FHandle) { Other.FHandle = -1; }
    TDirHandle& operator=(TDirHandle&& Other) noexcept;
    TDirHandle(const TDirHandle&) = delete;
    TDirHandle& operator=(const TDirHandle&) = delete;

    int Get() const { return FHandle; }
    bool IsOpen() const { return FHandle >= 0; }

private:
    friend int DirOpen(const std::string&, TDirHandle&);
    friend int DirOpenAt(const TDirHandle&, const std::string&, TDirHandle&);
    int FHandle = -1;
};

// What a name in a directory is, links not followed.
enum class TEntryKind { None, File, Directory, Link, Other };
struct TEntryInfo {
    TEntryKind Kind = TEntryKind::None;
    uint32_t Mode = 0;  // st_mode
};

// Which directory an open one, or a name, is: equal ids are the same
// directory. The empty id is none (a failure, or not a directory).
struct TDirId {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    bool operator==(const TDirId&) const = default;
    bool Known() const { return Inode != 0; }
};
TDirId DirIdOf(const TDirHandle& Dir);
// The directory Name inside Parent is, links not followed.
TDirId DirIdAt(const TDirHandle& Parent, const std::string& Name);
// The directory Path ("" for the current one) is, links followed.
TDirId DirIdAt(const std::string& Path);

// What a directory gives what is made in it besides the mode asked for: its
// group and set-group-ID bit (to directories) where it is set-group-ID, and
// permissions from a default ACL instead of the umask's.
struct TDirInheritance {
    bool SetGroupId = false;
    bool DefaultAcl = false;  // also when it cannot be told
};
TDirInheritance DirInheritanceOf(const TDirHandle& Dir);

// Opens the directory Path ("" for the current one), links followed.
int DirOpen(const std::string& Path, TDirHandle& Dir);
// Opens the directory Name inside Parent; a link there is refused (ELOOP),
// and so is anything else that is not a directory (ENOTDIR).
int DirOpenAt(const TDirHandle& Parent, const std::string& Name, TDirHandle& Dir);
// Makes the directory Name inside Parent with the permission bits Mode (less
// the umask). EEXIST when the name is taken.
int DirMakeAt(const TDirHandle& Parent, const std::string& Name, uint32_t Mode);
// What Name inside Parent is (None when it does not exist).
TEntryInfo EntryInfoAt(const TDirHandle& Parent, const std::string& Name);
// Makes Name inside Parent a symbolic link to Target, in place of a file or
// link there (replaced in one rename, never followed).
int SymlinkReplaceAt(const std::string& Target, const TDirHandle& Parent, const std::string& Name);
// Sets the permission bits of an open file or directory to Mode & 0777.
int HandleSetMode(int Handle, uint32_t Mode);
// Sets the access and modification times of an open file or directory from a
// DOS date and time (date in the high half), taken as local time.
int HandleSetDate(int Handle, uint32_t FileDate);
