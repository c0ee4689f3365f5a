// Translated HLSL kept across runs.
//
// compileHlsl keeps each result (program or failure, with its messages) in a
// file of the user's cache directory ($XDG_CACHE_HOME/lumenfold, else
// ~/.cache/lumenfold), named by a SHA-256 of everything that decides the
// result: source, its name, macros, entry point, profile, the translator's
// version and its build (the binary's build ID, not its folder, so copies of
// one build share entries). Reading an entry marks it used (its file time).
// The entries of a directory are bounded in total size
// (TranslationCacheSettings::maxBytes): a process keeps a running count of
// the bytes there, counting the directory itself at its first write, after
// every thirty-second of the bound it writes and whenever its count passes
// seven eighths of the bound; a count above seven eighths removes the least
// recently used entries until they fill three quarters, so two or three
// processes writing at once stay under the bound. An entry larger than a
// thirty-second of the bound is not kept. Each count also removes the entries
// unused for TranslationCacheUnusedDays, so builds that are gone stop taking
// room, and temporaries older than an hour (a writer that died). The cache is
// never needed for a correct result: an entry that is damaged, cut short or
// written by another translator version is ignored and written anew; a
// directory that cannot be written only costs the cache.
// Entries are written under a temporary name and renamed into place, so
// processes filling one cache at once leave only whole entries; an entry
// removed by another process is a miss.
//
// It is on by default; the environment variable LUMENFOLD_TRANSLATION_CACHE=0
// or setTranslationCache turns it off. LF_TRANSLATION_CACHE_MB=N (1 to
// TranslationCacheMaximumMb) sets the bound in MiB, TranslationCacheDefaultMb
// when unset.
#pragma once

#include <cstdint>
#include <string>

namespace ShaderTrans
{

// Entries not read or written for this many days are removed.
constexpr int TranslationCacheUnusedDays = 30;
// Bound of a directory's entries, in MiB, when LF_TRANSLATION_CACHE_MB is unset.
constexpr unsigned TranslationCacheDefaultMb = 256;
constexpr unsigned TranslationCacheMaximumMb = 65536;

struct TranslationCacheSettings
{
    bool enabled = true;
    std::string directory; // empty: the user's cache directory as above
    uint64_t maxBytes = 0; // bound of the entries' bytes; 0: LF_TRANSLATION_CACHE_MB's
};

// Reads LF_TRANSLATION_CACHE_MB once (the first compile does too): a value that
// is not a whole number of MiB from 1 to TranslationCacheMaximumMb is logged
// with the setting's name and ends the process with exit code 2 at once.
void readTranslationCacheSetting();
// The bound in force (settings, else the setting, else the default).
uint64_t translationCacheMaxBytes();

// Process-wide; read on every compile.
void setTranslationCache(const TranslationCacheSettings& settings);
TranslationCacheSettings translationCache();
// The directory in use ("" when no home or cache directory is known).
std::string translationCacheDirectory();

// Counts since the process started, for tests and measurements.
struct TranslationCacheCounts
{
    unsigned hits = 0;   // results read from an entry
    unsigned misses = 0; // no usable entry
    unsigned writes = 0; // entries written
};
TranslationCacheCounts translationCacheCounts();

} // namespace ShaderTrans
