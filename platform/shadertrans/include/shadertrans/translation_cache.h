// Translated HLSL kept across runs.
//
// compileHlsl keeps each result (program or failure, with its messages) in a
// file of the user's cache directory ($XDG_CACHE_HOME/lumenfold, else
// ~/.cache/lumenfold), named by a SHA-256 of everything that decides the
// result: source, its name, macros, entry point, profile, the translator's
// version and its build (the binary's build ID, not its folder, so copies of
// one build share entries). Reading an entry marks it used (its file time);
// the first entry a process writes also removes the entries unused for
// TranslationCacheUnusedDays, so builds that are gone stop taking room. The cache is never needed for a
// correct result: an entry that is damaged, cut short or written by another translator version is ignored and
// written anew; a directory that cannot be written only costs the cache.
// Entries are written under a temporary name and renamed into place, so
// processes filling one cache at once leave only whole entries.
//
// It is on by default; the environment variable LUMENFOLD_TRANSLATION_CACHE=0
// or setTranslationCache turns it off.
#pragma once

#include <string>

namespace ShaderTrans
{

// Entries not read or written for this many days are removed.
constexpr int TranslationCacheUnusedDays = 30;

struct TranslationCacheSettings
{
    bool enabled = true;
    std::string directory; // empty: the user's cache directory as above
};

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
