/*
 * Unpacks a 7z archive from disk into a map from bare file name to contents, decoding with
 * libarchive through callbacks on a stdio file. When progress is wanted, loadPackedArchive first
 * has the headers walked by a separate decoder to count the members; then the real pass extracts
 * one member at a time. A ReadContext carries the file and the progress state into the callbacks
 * and brings their failures back out. Results gather in a local map that is swapped into the
 * caller's at the end, so a failed load leaves the caller's map as it was.
 */
#include "util/packed_archive.h"

#include "util/log.h"
#include "util/path.h"
#include "util/string_util.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>

namespace Util
{
namespace
{
constexpr size_t kReadBufferSize = 4096;
constexpr size_t kMaxNameLength = 256;

// Shared by all loads in the process; extractMember reads it afresh for each member.
uint64_t g_memberLimit = kDefaultPackedArchiveMemberLimit;

// What the read callbacks see of the extraction in progress.
struct ReadContext
{
    // Borrowed: the FilePtr that owns it must outlive the decoder.
    FILE* file = nullptr;
    uint8_t buffer[kReadBufferSize];
    CPackedArchiveProgress* progress = nullptr;
    unsigned memberIndex = 0;
    unsigned memberCount = 0;
    uint64_t total = 0;       // bytes read for the current member
    uint64_t archiveSize = 1; // denominator of the progress fraction
    // Lets the callers tell an I/O failure from damaged data, as the decoder reports both with a
    // negative status.
    bool readFailed = false;
    std::exception_ptr progressError; // thrown by the progress object, rethrown after clean-up
};

// Returns the bytes read, 0 at the end of the file or -1 on failure. The block handed out is the
// context's own buffer, so the next read overwrites it.
la_ssize_t readArchive(struct archive*, void* data, const void** block)
{
    ReadContext* context = static_cast<ReadContext*>(data);
    const size_t count = std::fread(context->buffer, 1, kReadBufferSize, context->file);
    if (count == 0 && std::ferror(context->file))
    {
        context->readFailed = true;
        return -1;
    }
    *block = context->buffer;
    // Once the progress object has thrown it is not called again, so its first exception is the
    // one kept.
    if (context->progress && !context->progressError)
    {
        // These are packed bytes measured against the whole archive: 4096 read from a 16384 byte
        // archive gives 0.25. Bytes read again after a seek count twice, hence the clamp.
        context->total += count;
        const float fraction = std::clamp(
            static_cast<float>(static_cast<double>(context->total) / context->archiveSize), 0.0f, 1.0f);
        try
        {
            context->progress->onProgress(context->memberIndex, context->memberCount, fraction);
        }
        catch (...)
        {
            // No C++ exception may cross the decoder's C frames.
            context->progressError = std::current_exception();
            return -1;
        }
    }
    return static_cast<la_ssize_t>(count);
}

// The 7z format keeps its directory at the end of the file, so the decoder has to jump there and
// back.
la_int64_t seekArchive(struct archive*, void* data, la_int64_t offset, int whence)
{
    ReadContext* context = static_cast<ReadContext*>(data);
    if (fseeko(context->file, static_cast<off_t>(offset), whence) != 0)
    {
        context->readFailed = true;
        return ARCHIVE_FATAL;
    }
    return static_cast<la_int64_t>(ftello(context->file));
}

struct ArchiveCloser
{
    void operator()(struct archive* archive) const { archive_read_free(archive); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveCloser>;

struct FileCloser
{
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The decoder keeps a pointer to context, so context must outlive the returned archive. Null means
// failure.
ArchivePtr openArchive(ReadContext& context, std::string* errorText = nullptr)
{
    ArchivePtr archive(archive_read_new());
    if (!archive)
        return nullptr;
    archive_read_support_format_7zip(archive.get());
    archive_read_set_read_callback(archive.get(), &readArchive);
    archive_read_set_seek_callback(archive.get(), &seekArchive);
    archive_read_set_callback_data(archive.get(), &context);
    if (archive_read_open1(archive.get()) != ARCHIVE_OK)
    {
        // The message belongs to the decoder, which is freed on return, so it is copied out first.
        if (errorText && archive_error_string(archive.get()))
            *errorText = archive_error_string(archive.get());
        return nullptr;
    }
    return archive;
}

const char* entryName(struct archive_entry* entry)
{
    // Falls back to the unconverted name when there is no UTF-8 form; the result can still be
    // null.
    const char* name = archive_entry_pathname_utf8(entry);
    return name ? name : archive_entry_pathname(entry);
}

size_t characterCount(const std::string& utf8)
{
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). An e with acute accent is
    // C3 A9, and only C3 counts, giving 1.
    return static_cast<size_t>(std::count_if(
        utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Number of file members, for progress reports; 0 when the headers cannot be
// walked (the extraction pass reports that failure).
unsigned countMembers(const std::string& path)
{
    // A file handle of its own leaves the extraction pass's position alone.
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return 0;
    ReadContext context;
    context.file = file.get();
    ArchivePtr archive = openArchive(context);
    if (!archive)
        return 0;
    unsigned count = 0;
    struct archive_entry* entry = nullptr;
    for (;;)
    {
        const int status = archive_read_next_header(archive.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // Status codes fall with severity, so a mere warning passes and the entry is still used.
        if (status < ARCHIVE_WARN)
            return 0;
        if (archive_entry_filetype(entry) != AE_IFDIR)
            ++count;
        if (archive_read_data_skip(archive.get()) < ARCHIVE_WARN)
            return 0;
    }
    return count;
}

// Reads the current member completely; 0 or an error code. Neither the
// declared size nor the bytes decoded may pass the member limit, and the
// bytes decoded may not pass the declared size: decoding stops there.
int extractMember(struct archive* archive, struct archive_entry* entry, const ReadContext& context,
                  std::vector<uint8_t>& bytes)
{
    const bool sized = archive_entry_size_is_set(entry);
    // A negative size counts as 0 here instead of wrapping to a huge unsigned value.
    const uint64_t declared =
        sized ? static_cast<uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry))) : 0;
    // Tested before the reserve below, so a header that declares a huge size can't cause a huge
    // allocation.
    if (sized && declared > g_memberLimit)
        return PACKED_ARCHIVE_NO_MEMORY;
    try
    {
        if (sized)
            bytes.reserve(declared);
        uint8_t chunk[65536];
        for (;;)
        {
            const la_ssize_t count = archive_read_data(archive, chunk, sizeof chunk);
            if (count == 0)
                break;
            // An exception from the progress object also arrives here as a data error;
            // loadPackedArchive looks at progressError before it uses the code.
            if (count < 0)
                return context.readFailed ? PACKED_ARCHIVE_READ_ERROR : PACKED_ARCHIVE_DATA_ERROR;
            const uint64_t total = bytes.size() + static_cast<uint64_t>(count);
            // With 100 bytes declared, 80 held and 30 more decoded, total is 110 and the chunk is
            // refused before it is stored.
            if (sized && total > declared)
                return PACKED_ARCHIVE_DATA_ERROR;
            // This bounds members that declare no size; the others were already held to the limit
            // through their declared size.
            if (total > g_memberLimit)
                return PACKED_ARCHIVE_NO_MEMORY;
            bytes.insert(bytes.end(), chunk, chunk + count);
        }
    }
    catch (const std::bad_alloc&)
    {
        return PACKED_ARCHIVE_NO_MEMORY;
    }
    // The loop caught too many bytes; this catches too few.
    if (archive_entry_size_is_set(entry) && static_cast<uint64_t>(archive_entry_size(entry)) != bytes.size())
        return PACKED_ARCHIVE_DATA_ERROR;
    return 0;
}
} // namespace

void setPackedArchiveMemberLimit(uint64_t bytes)
{
    g_memberLimit = bytes;
}

uint64_t getPackedArchiveMemberLimit()
{
    return g_memberLimit;
}

// Returns false after logging when the load fails. An exception from the progress object reaches
// the caller once the decoder and file are closed.
bool loadPackedArchive(const std::string& path, CPackedFiles& files, CPackedArchiveProgress* progress)
{
    const std::string diskPath = resolveFileName(path);
    FilePtr file(std::fopen(diskPath.c_str(), "rb"));
    if (!file)
    {
        debugPrintf("can not open input file");
        return false;
    }

    auto context = std::make_unique<ReadContext>();
    context->file = file.get();
    context->progress = progress;
    // An empty file has size 0; the lower bound of 1 keeps the progress division valid.
    if (fseeko(file.get(), 0, SEEK_END) == 0)
        context->archiveSize = std::max<uint64_t>(1, static_cast<uint64_t>(ftello(file.get())));
    // The size probe left the position at the end, and the decoder reads from wherever the file
    // stands.
    std::rewind(file.get());
    if (progress)
        context->memberCount = countMembers(diskPath);

    CPackedFiles decoded;
    std::map<std::string, std::string> keysByLowerCase;
    int result = 0;
    std::string errorText; // the decoder's own words, when it has any
    {
        // Declared after file and context, so it is destroyed before them while its callbacks
        // still point at both.
        ArchivePtr archive = openArchive(*context, &errorText);
        if (!archive)
            result = context->readFailed ? PACKED_ARCHIVE_READ_ERROR : PACKED_ARCHIVE_BAD_ARCHIVE;
        // Counts extracted files and skips directories, to agree with countMembers.
        unsigned index = 0;
        while (archive && result == 0)
        {
            struct archive_entry* entry = nullptr;
            const int status = archive_read_next_header(archive.get(), &entry);
            if (status == ARCHIVE_EOF)
                break;
            if (status < ARCHIVE_WARN)
            {
                result = context->readFailed ? PACKED_ARCHIVE_READ_ERROR : PACKED_ARCHIVE_BAD_ARCHIVE;
                if (archive_error_string(archive.get()))
                    errorText = archive_error_string(archive.get());
                break;
            }
            if (archive_entry_filetype(entry) == AE_IFDIR)
                continue; // directories are not files

            const char* rawName = entryName(entry);
            const std::string name = rawName ? rawName : "";
            if (characterCount(name) > kMaxNameLength)
            {
                debugPrintf("Seven zip : Filename is too long");
                result = PACKED_ARCHIVE_NAME_ERROR;
                break;
            }
            // Folders are dropped, so a/x.txt and b/x.txt both become x.txt and the second one
            // ends the load with a name error.
            const std::string key = getFileName(name);
            if (decoded.count(key))
            {
                debugPrintf("Seven zip : Filename duplicated is not supported !!");
                result = PACKED_ARCHIVE_NAME_ERROR;
                break;
            }
            // A clash in letter case is only logged and loading goes on; emplace keeps the first
            // spelling for the message.
            auto sameLetters = keysByLowerCase.emplace(toLower(key), key);
            if (!sameLetters.second)
                debugPrintf(
                    "Seven zip : %s and %s differ only in letter case, the later one hides the earlier one "
                    "among memory files",
                    sameLetters.first->second.c_str(), key.c_str());
            if (archive_entry_is_encrypted(entry))
            {
                result = PACKED_ARCHIVE_UNSUPPORTED;
                break;
            }

            // Set before decoding starts, because readArchive reports progress from inside the
            // decoder's read calls.
            context->memberIndex = index;
            context->total = 0;
            std::vector<uint8_t> bytes;
            result = extractMember(archive.get(), entry, *context, bytes);
            // Tested before result, since the exception also shows up as a decoding error that
            // would otherwise be taken for damaged data.
            if (context->progressError)
                break;
            if (result != 0)
            {
                // A member over the limit is this reader's refusal, not the
                // decoder's: its one line says so.
                if (result != PACKED_ARCHIVE_NO_MEMORY && archive_error_string(archive.get()))
                    errorText = archive_error_string(archive.get());
                break;
            }
            // The subscript creates an empty entry and the swap hands it the bytes without
            // copying; an empty member keeps its entry.
            decoded[key].swap(bytes);
            ++index;
            // Reports the next member at fraction 0, so after the last of 3 members it says 3 of
            // 3. A false return stops the loop with result still 0: the members decoded so far are
            // handed over and the load succeeds.
            if (progress && !progress->onProgress(index, context->memberCount, 0.0f))
                break;
        }
        // Comes before result is examined, so an exception raised during opening or a header read
        // is not logged as a bad archive.
        if (context->progressError)
            std::rethrow_exception(context->progressError);
    }

    if (result != 0)
    {
        if (!errorText.empty())
            debugPrintf("Seven zip : %s", errorText.c_str());
        if (result == PACKED_ARCHIVE_NO_MEMORY)
            debugPrintf("Seven zip : can not allocate memory");
        else
            debugPrintf("Seven zip : ERROR #%d\n", result);
        return false;
    }
    // Replaces the earlier contents of files; nothing is merged.
    files.swap(decoded);
    return true;
}
} // namespace Util
