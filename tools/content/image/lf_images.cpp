// lf_images: writes the demo's image files from the image catalogue.
//
//   lf_images --out DIR          write the catalogue into DIR (created when missing)
//   lf_images --preview DIR      write PNG previews into DIR
//   lf_images --list             print name, size and kind of every image
//   --only NAME (repeatable)     limit any of these to the named images
//   lf_images --help             print the usage
//
// Exit status: 0 on success, 1 when a file cannot be written (the message
// names it), 2 on a usage error.
#include "content/image/catalogue.h"
#include "content/image/image_writer.h"
#include "content/image/previews.h"

#include "util/bitmap.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace
{
// An empty directory string means that output was not requested, and an empty name list means the
// whole catalogue.
struct COptions
{
    std::string outDir;
    std::string previewDir;
    bool list = false;
    bool help = false;
    std::vector<std::string> only;
};

void printUsage(FILE* to)
{
    std::fputs("usage: lf_images [--out DIR] [--preview DIR] [--list] [--only NAME]... | --help\n"
               "  --out DIR      write the image catalogue into DIR (created when missing)\n"
               "  --preview DIR  write PNG previews (images, normal maps of the height\n"
               "                 images, a plot of the nhk rows) into DIR\n"
               "  --list         print name, size and kind of every image\n"
               "  --only NAME    only the named image (with or without its extension);\n"
               "                 may be repeated\n"
               "  --help         print this text\n",
               to);
}

void printNames(FILE* to)
{
    std::fputs("images:", to);
    for (const Content::CImageEntry& entry : Content::imageCatalogue())
        std::fprintf(to, " %s", entry.name.c_str());
    std::fputc('\n', to);
}

// False on a usage error (already reported).
bool parse(int argc, char** argv, COptions& options)
{
    // A repeated directory option replaces the earlier value, while each --only adds a name.
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool takesValue = arg == "--out" || arg == "--preview" || arg == "--only";
        // Checked once for all options with a value, so the branches below can step to the next
        // argument without a test. For "lf_images --out", argc is 2 and i is 1, so this reports
        // the error.
        if (takesValue && i + 1 >= argc)
        {
            std::fprintf(stderr, "lf_images: %s needs a value\n", arg.c_str());
            return false;
        }
        if (arg == "--out")
            options.outDir = argv[++i];
        else if (arg == "--preview")
            options.previewDir = argv[++i];
        else if (arg == "--only")
            options.only.push_back(argv[++i]);
        else if (arg == "--list")
            options.list = true;
        else if (arg == "--help" || arg == "-h")
            options.help = true;
        else
        {
            std::fprintf(stderr, "lf_images: unknown argument \"%s\"\n", arg.c_str());
            return false;
        }
    }
    // Naming images with --only is not a task in itself, since it merely narrows the others; given
    // alone it is a usage error.
    if (options.outDir.empty() && options.previewDir.empty() && !options.list && !options.help)
    {
        std::fputs("lf_images: nothing to do\n", stderr);
        return false;
    }
    return true;
}

// The entries to work on, in catalogue order; false on an unknown name.
bool select(const COptions& options, std::vector<const Content::CImageEntry*>& entries)
{
    // The pointers refer to the catalogue's own entries, which is what lets the selection below
    // compare addresses.
    if (options.only.empty())
    {
        for (const Content::CImageEntry& entry : Content::imageCatalogue())
            entries.push_back(&entry);
        return true;
    }
    // The loop goes on after a miss, so one run reports all the unknown names.
    bool known = true;
    for (const std::string& name : options.only)
        if (!Content::findImage(name))
        {
            std::fprintf(stderr, "lf_images: unknown image \"%s\"\n", name.c_str());
            known = false;
        }
    if (!known)
        return false;
    // Walking the catalogue on the outside gives its order, whatever the order of the options. The
    // break adds an entry once even if it was named twice, for example with and without its
    // extension.
    for (const Content::CImageEntry& entry : Content::imageCatalogue())
        for (const std::string& name : options.only)
            if (Content::findImage(name) == &entry)
            {
                entries.push_back(&entry);
                break;
            }
    return true;
}

// A directory that already exists is no error for create_directories, so success is judged by the
// error code and by whether the path now is a directory.
bool makeDirectory(const std::string& dir)
{
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error || !std::filesystem::is_directory(dir))
    {
        std::fprintf(stderr, "lf_images: cannot create directory %s\n", dir.c_str());
        return false;
    }
    return true;
}

// 0, or 1 after reporting the failure.
int writeImages(const std::vector<const Content::CImageEntry*>& entries, const std::string& dir)
{
    if (!makeDirectory(dir))
        return 1;
    // A failed write leaves this loop as an exception that main catches, so the summary is printed
    // only when every entry was written.
    for (const Content::CImageEntry* entry : entries)
        Content::writeCatalogueImage(*entry, dir);
    std::printf("lf_images: %zu images written to %s\n", entries.size(), dir.c_str());
    return 0;
}

int writePreviewFiles(const std::vector<const Content::CImageEntry*>& entries, const std::string& dir)
{
    if (!makeDirectory(dir))
        return 1;
    // Counts files rather than entries, because one entry can give several: a height image yields
    // its picture and its normal map.
    size_t count = 0;
    for (const Content::CImageEntry* entry : entries)
        count += Content::writePreviews(*entry, dir).size();
    std::printf("lf_images: %zu previews written to %s\n", count, dir.c_str());
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    COptions options;
    std::vector<const Content::CImageEntry*> entries;
    if (!parse(argc, argv, options))
    {
        printUsage(stderr);
        return 2;
    }
    // Tested before the names are looked up, so help is printed even alongside an unknown --only
    // name.
    if (options.help)
    {
        printUsage(stdout);
        return 0;
    }
    if (!select(options, entries))
    {
        printNames(stderr);
        return 2;
    }

    // Listing needs no image library, and it does not end the run: directories given as well are
    // still written.
    if (options.list)
        for (const Content::CImageEntry* entry : entries)
            std::printf("%-18s %4u x %-4u %s\n", entry->name.c_str(), entry->width, entry->height,
                        Content::kindName(entry->kind));

    // Must come before the images are made and saved. The try block below catches standard
    // exceptions, so after a failed write control still reaches the matching release.
    Util::initImageLibrary();
    int status = 0;
    try
    {
        if (!options.outDir.empty())
            status = writeImages(entries, options.outDir);
        // Previews are skipped when the catalogue's directory could not be made, which keeps the
        // first failure as the exit status.
        if (status == 0 && !options.previewDir.empty())
            status = writePreviewFiles(entries, options.previewDir);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "lf_images: %s\n", e.what());
        status = 1;
    }
    Util::releaseImageLibrary();
    return status;
}
