#pragma once

// The file operations that the Windows bodies of the file facilities share (fs.h, own_folder.h,
// own_file.h, record_file.h), as posix/fs_calls.h holds them for the POSIX bodies.
//
// Every name that stands where a file of the launcher's belongs is opened as itself: a link in
// the last part of a path is opened as the link (FILE_FLAG_OPEN_REPARSE_POINT), so that it is
// looked at, removed or replaced as a name of its own and never followed to write or to remove
// what it points to. New content only ever goes into a file created under a name that was free
// (CREATE_NEW, which refuses any name that is taken, a link included).
//
// A link is a reparse point whose tag is a name surrogate (kind_from_attributes in handle.h). A
// reparse point of another kind (a cloud file, a deduplicated or compressed file) is the file or
// folder it stands for, and is judged as that; its content is read or written through a handle
// opened without FILE_FLAG_OPEN_REPARSE_POINT (open_content), through the filter that serves it,
// never through the handle that opened the reparse point itself, which shows only the stub.
//
// Every path reaches Windows through system_path (path_forms.h), in the form that has no length
// limit.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/fs.h"
#include "platform/own_folder.h"

namespace quarn::win32 {

// Windows' numbers for refusals that have no error of their own in the calls used here.
inline constexpr DWORD kIsAFolder = 336;  // ERROR_DIRECTORY_NOT_SUPPORTED
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Held without sharing deletion, a file or folder cannot be renamed or removed by anyone else.
inline constexpr DWORD kShareNoDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

// What an open file or folder is.
struct Information {
    BY_HANDLE_FILE_INFORMATION data{};
    DWORD reparse_tag = 0;  // a reparse point's tag; 0 for anything else

    DWORD attributes() const { return data.dwFileAttributes; }
    bool is_reparse_point() const { return (attributes() & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
    // What it is as it was opened: a link opened as itself is a `link`.
    FileKind kind() const;
};

// The information of an open file, with the reparse tag of a reparse point.
Result<Information, IoError> information(const FileHandle& file);
// What the information of an open file says. With `followed` true the file was opened through
// any link, and what it leads to is what counts.
FileInfo info_from(const Information& seen, bool followed);

// Opens, for its content, what a handle that open_itself gave for the path stands for, once the
// caller has judged it a file or folder of its own (not a link): the path is opened again,
// without FILE_FLAG_OPEN_REPARSE_POINT, and what opens must be the same file as `itself`, which
// stays open meanwhile; anything else (a link put in its place since) is refused with
// kStoppedOnLink. Callers use it for a reparse point; for anything else `itself` serves.
Result<FileHandle, IoError> open_content(const std::filesystem::path& path,
                                         const FileHandle& itself, DWORD access, DWORD share);

// Opens what stands at the path itself, a folder as well; a link in its last part is opened as
// the link.
FileHandle open_itself(const std::filesystem::path& path, DWORD access, DWORD share = kShareAll);

// A SID in its text form ("S-1-5-21-..."); none when the system cannot write it.
std::optional<std::wstring> sid_text(PSID sid);

// One of the running process's token records (TOKEN_USER, TOKEN_OWNER...), in a buffer of its
// size, or the system's error.
Result<std::unique_ptr<std::uint64_t[]>, DWORD> process_token_record(TOKEN_INFORMATION_CLASS which);

// The account that runs the launcher, in text form ("S-1-5-21-..."), or the system's error.
Result<std::wstring, DWORD> own_account();

// A security descriptor that gives full access to the user who runs the launcher and to the
// system alone, closed to what the folder above would add: a file or folder of the user's alone,
// owned by the user. On a folder the grants are passed on to everything made inside. The user is
// named by the process's own account, not by "whoever owns it", which an administrator's files
// would give to the Administrators group.
class OwnerOnly {
public:
    enum class Kind { file, folder };
    explicit OwnerOnly(Kind kind);
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;
    ~OwnerOnly();

    // The attributes to create with, or why the descriptor could not be made.
    Result<SECURITY_ATTRIBUTES*, IoError> attributes();
    // Gives an existing file or folder, opened with WRITE_DAC, these grants alone.
    Result<void, IoError> apply_to(const FileHandle& file);

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
    DWORD error_ = 0;
};

// Creates a file under a name that was free, with the given access; `security` as
// CreateFileW takes it (null: what the folder passes on).
Result<FileHandle, IoError> create_new_file(const std::filesystem::path& path, DWORD access,
                                            SECURITY_ATTRIBUTES* security = nullptr);

// Deletes what the handle (opened with DELETE) stands for: a file, a link as itself, or an
// empty folder. The name goes at once where the file system can (POSIX semantics); elsewhere,
// and under Wine, when the last handle to it is closed. A read-only mark does not stop it: the
// delete ignores it where the file system can, and elsewhere a file with no other name loses
// the mark first (it gets it back when the delete fails all the same). A file that has other
// names keeps its mark, which belongs to those names as well.
Result<void, IoError> delete_opened(const FileHandle& file);

// Removes the file or link at the path as a name of its own; a folder is refused (kIsAFolder).
// Nothing there is notFound.
Result<void, IoError> remove_name(const std::filesystem::path& path);
// Like remove_name, but nothing there is success.
Result<void, IoError> clear_name(const std::filesystem::path& path);
// Removes the empty folder at the path, itself. A link, also one to a folder, and a file are
// refused (ERROR_DIRECTORY), as rmdir refuses them: RemoveDirectoryW would remove a link to a
// folder as itself, and such a link is somebody else's.
Result<void, IoError> remove_folder(const std::filesystem::path& path);
// Renames a name onto another, replacing a file or a link there as a name, never what it
// points to. A read-only file there is replaced too, as a delete removes one.
Result<void, IoError> rename_name(const std::filesystem::path& from,
                                  const std::filesystem::path& to);

// What stands at a rename's destination when Windows refused to replace it (access denied),
// judged by its attributes and reparse tag: a link or another name of its own (removed first,
// since Windows will not rename onto anything that carries a folder's mark), a read-only file
// (replaced all the same), or something whose refusal stands (a folder, a file that another
// program holds).
enum class InTheWay { refusal, name, readOnlyFile };
InTheWay in_the_way(DWORD attributes, DWORD reparse_tag);

Result<void, IoError> write_all(const FileHandle& file, const char* data, std::size_t size);
// Reads up to `size` bytes; 0 at the end of the file.
Result<std::size_t, IoError> read_some(const FileHandle& file, void* buffer, std::size_t size);
Result<std::string, IoError> read_all(const FileHandle& file);

// Opens a regular file for reading, links followed; a folder is refused.
Result<FileHandle, IoError> open_regular_to_read(const std::filesystem::path& path);

// Whether a file written with the durability is flushed before it is closed: a synced one, and
// one that flush_file_system should bring to the disk, which the Windows body flushes as it is
// written (a flush of a whole volume needs an administrator).
bool flushes_as_written(Durability durability);

// Finishes a written file: its bytes on the disk when asked, then closed, each failure reported.
Result<void, IoError> finish_written(FileHandle& file, Durability durability);

Result<void, IoError> copy_content(const FileHandle& from, const FileHandle& to);

// The names in a folder opened for listing, "." and ".." left out, in no particular order.
Result<std::vector<std::wstring>, IoError> list_names(const FileHandle& folder);

// --- Reaching a path inside a folder of the launcher's own, one name at a time.
//
// Windows has no call that opens a name relative to an open folder without following a link,
// so the walk holds every folder on the way open, each looked at as itself (not a link, a real
// folder), and without sharing deletion: while it is held, no folder on the way can be renamed,
// removed or replaced by a link, and the full path that the walk built names the folders that
// were looked at.

enum class Walk { existing, creating };

// The names of `path` below `root`, when the path is the root joined with plain names (no ".",
// ".." and no ':', which would name a stream inside a file, not a file).
std::optional<std::vector<std::wstring>> names_below(const std::filesystem::path& root,
                                                     const std::filesystem::path& path);

// Opens the folder at the path for listing and holds it. With `follow` false a link there is not
// a folder: the path below it does not exist, like a file there. A folder that is a reparse point
// of another kind (a cloud folder) is a folder like any other.
Result<FileHandle, IoError> hold_folder(const std::filesystem::path& path, bool follow);

// One step down to the folder at `path`, held. When creating, a missing folder is made, and a
// link standing in its place is removed (as itself) and replaced by one; anything else in the
// way is "path not found".
Result<FileHandle, IoError> step_down(const std::filesystem::path& path, Walk walk);

// The folder that holds the last name of a path inside the root, with every folder from the
// root down held open, and that last name.
struct Inside {
    std::vector<FileHandle> held;
    std::filesystem::path folder;
    std::wstring name;

    std::filesystem::path path() const { return folder / name; }
};
Result<Inside, IoError> reach(const std::filesystem::path& root, const std::filesystem::path& path,
                              Walk walk);

// A path given on its own lies inside the folder that holds it: holder_of gives that folder
// (the working folder for a bare name), inside_holder the path as reach expects it below it.
std::filesystem::path holder_of(const std::filesystem::path& path);
std::filesystem::path inside_holder(const std::filesystem::path& path);

}  // namespace quarn::win32
