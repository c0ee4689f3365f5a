/*
 * Reads and writes bytes through a stream backed by a disk file or, when reading and no regular
 * file can be opened, by a byte vector registered in memory. open() picks the backing, and the
 * size, position and transfer methods then follow it; after a successful open, m_file and
 * m_memoryFile are not both set. The memory files and the record of opened files are process-wide
 * and share one kind of key. Failures surface as exceptions, with running out of data as a type of
 * its own.
 */
#include "util/file_stream.h"

#include "util/log.h"
#include "util/path.h"
#include "util/string_util.h"

#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <sys/stat.h>

namespace Util
{
namespace
{
std::map<std::string, const std::vector<uint8_t>*>& memoryFiles()
{
    static std::map<std::string, const std::vector<uint8_t>*> files;
    return files;
}

std::set<std::string>& usedFiles()
{
    static std::set<std::string> files;
    return files;
}
} // namespace

std::string getMemoryFileKey(const std::string& fileName)
{
    // Directory and case are dropped, so "Data/Logo.PNG" and "logo.png" share one entry, and files
    // of the same name in different directories do too.
    return toLower(getFileName(fileName));
}

void addMemoryFile(const std::string& fileName, const std::vector<uint8_t>* bytes)
{
    // Only the pointer is kept: the vector must outlive its use here, and a second file with the
    // same key replaces the first.
    memoryFiles()[getMemoryFileKey(fileName)] = bytes;
}

const std::vector<uint8_t>* findMemoryFile(const std::string& fileName)
{
    auto found = memoryFiles().find(getMemoryFileKey(fileName));
    return found == memoryFiles().end() ? nullptr : found->second;
}

void getMemoryFileNames(std::vector<std::string>& names)
{
    for (const auto& entry : memoryFiles())
        names.push_back(entry.first);
}

void addUsedFile(const std::string& fileName)
{
    usedFiles().insert(getMemoryFileKey(fileName));
}

void getUsedFileNames(std::vector<std::string>& names)
{
    names.insert(names.end(), usedFiles().begin(), usedFiles().end());
}

CFileStream::~CFileStream()
{
    close();
}

void CFileStream::open(const std::string& fileName, bool forWriting)
{
    open(fileName.c_str(), forWriting, false);
}

void CFileStream::open(const char* fileName, bool forWriting, bool text)
{
    // Works on a copy, with null treated as an empty name, and strips one quote from each end so
    // that a quoted path opens too.
    std::string name = fileName ? fileName : "";
    if (!name.empty() && name.front() == '"')
        name.erase(0, 1);
    if (!name.empty() && name.back() == '"')
        name.pop_back();
    if (name.empty())
        throw std::runtime_error("empty filename");

    // Closing also leaves m_file null, which the read branch below relies on to tell whether the
    // disk open succeeded.
    close();
    m_name = name;
    m_memoryFile = nullptr;
    m_memoryPos = 0;
    m_diskSize = 0;
    std::string path = resolveFileName(name);

    if (forWriting)
    {
        setReading(false);
        m_file = std::fopen(path.c_str(), text ? "w" : "wb");
        if (!m_file)
            throw std::runtime_error("unable to open file for writing:" + name);
        return;
    }

    setReading(true);
    struct stat info;
    // The regular-file test matters because fopen in read mode can succeed on a directory, which
    // would then hide a memory file of the same name.
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        m_file = std::fopen(path.c_str(), text ? "r" : "rb");
    if (m_file)
    {
        // info is filled in here, since m_file can be non-null only when stat succeeded.
        m_diskSize = static_cast<uint64_t>(info.st_size);
        debugPrintf("Opening file : %s", name.c_str());
        addUsedFile(name);
        return;
    }
    m_memoryFile = findMemoryFile(name);
    if (!m_memoryFile)
        throw std::runtime_error("unable to open file for reading:" + name);
    debugPrintf("Opening file from memory : %s", name.c_str());
}

void CFileStream::close()
{
    if (m_file)
    {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

int CFileStream::getSize()
{
    if (m_memoryFile)
        return static_cast<int>(m_memoryFile->size());
    if (!m_file)
        return 0;
    // Measures by seeking to the end and back, so the caller's position survives; this works for a
    // file being written as well.
    long here = std::ftell(m_file);
    std::fseek(m_file, 0, SEEK_END);
    long size = std::ftell(m_file);
    std::fseek(m_file, here, SEEK_SET);
    return static_cast<int>(size);
}

void CFileStream::seek(int offset)
{
    if (m_file)
        std::fseek(m_file, offset, SEEK_SET);
}

uint64_t CFileStream::getPos()
{
    if (m_file)
    {
        long pos = std::ftell(m_file);
        return pos < 0 ? 0 : static_cast<uint64_t>(pos);
    }
    return m_memoryPos;
}

uint64_t CFileStream::getBytesLeft()
{
    if (m_memoryFile)
        return m_memoryPos < m_memoryFile->size() ? m_memoryFile->size() - m_memoryPos : 0;
    if (m_file && isReading())
    {
        uint64_t pos = getPos();
        return pos < m_diskSize ? m_diskSize - pos : 0;
    }
    return IMStream::getBytesLeft();
}

void CFileStream::endOfFile(uint64_t posAfter)
{
    debugPrintf("End of file reached : pos after = %llu", static_cast<unsigned long long>(posAfter));
    throw EStreamEndOfData("end of file while reading!! : " + m_name);
}

void CFileStream::serialBuffer(void* data, uint32_t size)
{
    if (isReading())
    {
        if (m_memoryFile)
        {
            const std::vector<uint8_t>& bytes = *m_memoryFile;
            // Compares with the bytes remaining instead of adding, so a large size cannot wrap;
            // the first test keeps the subtraction from going below zero. With 10 bytes and
            // position 8, a size of 3 exceeds the 2 left and ends the read.
            if (m_memoryPos > bytes.size() || size > bytes.size() - m_memoryPos)
                endOfFile(m_memoryPos + size);
            if (size != 0)
                std::memcpy(data, bytes.data() + m_memoryPos, size);
            m_memoryPos += size;
            return;
        }
        if (!m_file)
            throw std::runtime_error("unable to open file for reading:" + m_name);
        // An element size of 1 makes fread return a byte count, so a partial read is noticed.
        if (std::fread(data, 1, size, m_file) != size)
            endOfFile(getPos());
        return;
    }
    if (!m_file)
        throw std::runtime_error("unable to open file for writing:" + m_name);
    if (std::fwrite(data, 1, size, m_file) != size)
        throw std::runtime_error("out of space while writing!!");
}

std::string describeReadFailure(const std::string& what, CFileStream& stream)
{
    const std::string at = "at byte " + std::to_string(stream.getPos());
    // The stream's name is added only when the message lacks it: "bad header" becomes "bad header
    // (in a.dat, at byte 12)".
    if (stream.getName().empty() || what.find(stream.getName()) != std::string::npos)
        return what + " (" + at + ")";
    return what + " (in " + stream.getName() + ", " + at + ")";
}

void loadFileToString(const std::string& fileName, std::string& text)
{
    CFileStream stream;
    stream.open(fileName);
    std::string content(static_cast<size_t>(stream.getSize()), '\0');
    if (!content.empty())
        stream.serialBuffer(&content[0], static_cast<uint32_t>(content.size()));
    // Swapped in last, so text keeps its old content when opening or reading throws.
    text.swap(content);
}
} // namespace Util
