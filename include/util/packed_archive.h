// The packed data archive: a 7z archive whose members are decoded completely
// into memory at start-up and then registered as memory files (addMemoryFile)
// of both deliverables.
//
// Keys are the members' file names with extension, without directories, with
// their letter case kept (the memory-file registry lower-cases them when they
// are registered). Every size and name comes from the file and is checked
// against what the archive really holds: a damaged archive fails cleanly.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Util
{
// Told about decoding progress; answering false from a "member done" call
// (fraction 0 after a member was stored) stops decoding and keeps the members
// decoded so far.
class CPackedArchiveProgress
{
public:
    virtual ~CPackedArchiveProgress() = default;
    // memberIndex: the member being decoded (or, after a member, the number of
    // members done); fraction in [0, 1] of the archive read for it so far.
    virtual bool onProgress(unsigned memberIndex, unsigned memberCount, float fraction) = 0;
};

using CPackedFiles = std::map<std::string, std::vector<uint8_t>>;

// Error codes written as "Seven zip : ERROR #<code>".
enum EPackedArchiveError
{
    PACKED_ARCHIVE_DATA_ERROR = 1,  // member data cannot be decoded, or its length is not the declared one
    PACKED_ARCHIVE_NO_MEMORY = 2,   // written as "Seven zip : can not allocate memory"
    PACKED_ARCHIVE_UNSUPPORTED = 4, // encrypted members or an unsupported method
    PACKED_ARCHIVE_READ_ERROR = 5,  // the archive file cannot be read or positioned
    PACKED_ARCHIVE_NAME_ERROR = 6,  // a member name too long or duplicated
    PACKED_ARCHIVE_BAD_ARCHIVE = 16 // not a readable 7z archive (damaged or truncated headers)
};

// The largest member size accepted, declared or decoded (256 MiB unless set):
// a member above it fails the load with PACKED_ARCHIVE_NO_MEMORY before it
// is decoded further, so a small archive cannot claim gigabytes of memory.
// A member that decodes past its declared size fails with
// PACKED_ARCHIVE_DATA_ERROR as soon as it does. Set before loading.
constexpr uint64_t kDefaultPackedArchiveMemberLimit = uint64_t(256) << 20;
void setPackedArchiveMemberLimit(uint64_t bytes);
uint64_t getPackedArchiveMemberLimit();

// Decodes every member of the archive at `path`. Success replaces `files` by the
// members and returns true; a failure writes its line(s) to the log, leaves
// `files` unchanged and returns false. Nothing is thrown. `progress` may be null.
bool loadPackedArchive(const std::string& path, CPackedFiles& files, CPackedArchiveProgress* progress);
} // namespace Util
