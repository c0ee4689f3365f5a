// The file form of the serialisation stream, with this deliverable's
// memory-file registry and used-file set.
//
// Reading tries the disk first (names from data go through resolveFileName;
// only regular files count), then the memory files. A memory file is found by
// its key: the file name without drive and directory, lower-cased, so
// "data\Textures\Wall.TGA" and "wall.tga" name the same one. The registry
// keeps pointers to bytes owned by the caller, which keeps them alive and
// unchanged while files may be opened. The used-file set records the key of
// every file read from disk and of every image asked of the bitmap loader.
#pragma once

#include "util/stream.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace Util
{
// The registry key of a file name: its base name with extension, lower-cased.
std::string getMemoryFileKey(const std::string& fileName);
// Registers (or replaces) the bytes under the name's key; the bytes are not
// copied.
void addMemoryFile(const std::string& fileName, const std::vector<uint8_t>* bytes);
// The bytes registered under the name's key, or null.
const std::vector<uint8_t>* findMemoryFile(const std::string& fileName);
// Appends every registry key in ascending order (the vector is not cleared).
void getMemoryFileNames(std::vector<std::string>& names);
// Inserts the name's key into the used-file set.
void addUsedFile(const std::string& fileName);
// Appends every key of the used-file set in ascending order.
void getUsedFileNames(std::vector<std::string>& names);

class CFileStream : public IMStream
{
public:
    CFileStream() = default;
    ~CFileStream() override;

    // Opens the file. One leading and one trailing double quote are dropped;
    // an empty name throws "empty filename". Writing: mode "w" (text) or "wb",
    // else throws "unable to open file for writing:" + name. Reading: mode
    // "r" or "rb" on disk (logs "Opening file : %s", records the used file),
    // else the memory file (logs "Opening file from memory : %s"), else
    // throws "unable to open file for reading:" + name.
    void open(const char* fileName, bool forWriting = false, bool text = false);
    void open(const std::string& fileName, bool forWriting = false);
    // Closes the disk file, if any; the destructor does the same.
    void close();

    // Size of the memory file or of the disk file (position unchanged).
    int getSize();
    // Sets the disk file's position from its start (disk files only).
    void seek(int offset);
    const std::string& getName() const { return m_name; }

    // End of data while reading logs "End of file reached : pos after = N"
    // and throws EStreamEndOfData "end of file while reading!! : " + name;
    // a short write throws "out of space while writing!!".
    void serialBuffer(void* data, uint32_t size) override;
    uint64_t getPos() override;
    uint64_t getBytesLeft() override;

private:
    [[noreturn]] void endOfFile(uint64_t posAfter);

    std::string m_name;
    std::FILE* m_file = nullptr;
    const std::vector<uint8_t>* m_memoryFile = nullptr;
    uint64_t m_memoryPos = 0;
    uint64_t m_diskSize = 0; // size of a disk file opened for reading
};

// The text of a failure met while reading the stream's file, for the reader
// that opened it to pass on: `what`, then the file's name and the byte the
// reading had reached, as "<what> (in <name>, at byte <n>)"; a text that
// names the file already gets the byte only.
std::string describeReadFailure(const std::string& what, CFileStream& stream);

// Reads a whole file (disk first, then memory) into `text`; throws as the
// file stream does.
void loadFileToString(const std::string& fileName, std::string& text);
} // namespace Util
